#include <cstdio>
#include <cstring>

#include "host_state.h"
#include "lua_bench.h"
#include "lua_internal.h"
#include "report.h"

const char kLuaScriptName[] = "script.lua";

int ErrorTraceback(lua_State* L) {
  // A script may have removed or replaced debug; then the message goes as is.
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return 1;
  }
  lua_getfield(L, -1, "traceback");
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);  // start above this handler
  lua_call(L, 2, 1);
  return 1;
}

int CallChunk(lua_State* L) {
  int base = lua_gettop(L);
  // Room for this push: luaL_loadfile has just held the chunk's name and the
  // chunk on the stack and removed the name, so the slot above the chunk
  // exists even when earlier iterations' results fill the stack. Nothing else
  // here pushes; lua_pcall grows the stack itself as the chunk needs.
  lua_pushcfunction(L, ErrorTraceback);
  lua_insert(L, base);
  int status = lua_pcall(L, 0, LUA_MULTRET, base);
  lua_remove(L, base);
  if (status != 0) lua_gc(L, LUA_GCCOLLECT, 0);
  return status;
}

void ReportLuaError(lua_State* L) {
  if (lua_isnil(L, -1)) return;  // nothing to say; the nil stays
  const char* msg = lua_tostring(L, -1);
  if (msg == NULL) msg = "(error object is not a string)";
  fprintf(stderr, "%s: ", kProgramName);
  fprintf(stderr, "%s\n", msg);
  fflush(stderr);
  lua_pop(L, 1);
}

void RunLuaIteration(lua_State* L) {
  int status = luaL_loadfile(L, kLuaScriptName);
  if (status == 0) status = CallChunk(L);
  if (status != 0) ReportLuaError(L);
}

void RunLuaBenchmarkIterations(int iterations) {
  lua_State* L = NewLuaHostState();
  if (L == NULL) {
    fprintf(stderr, "%s: cannot create the Lua state: not enough memory\n", kProgramName);
    fflush(stderr);
    return;
  }
  strcpy(g_username, kInitialUsername);
  g_x = 0;

  boost::posix_time::ptime start = TakeTime();
  for (int i = 0; i < iterations; ++i) RunLuaIteration(L);
  boost::posix_time::ptime end = TakeTime();
  ReportElapsed("Lua total execution time:", start, end);

  lua_close(L);
}

void RunLuaBenchmark() { RunLuaBenchmarkIterations(kIterations); }
