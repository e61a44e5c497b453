// What follows a failed load or call of script.lua: the state's garbage let
// go of, protected, where the failure rule says so, and then the report
// (lua_report.cpp). lua_run.cpp's loop calls it; it calls nothing of the
// loop's.
#include "lua_compat.h"
#include "lua_internal.h"

// The text all three engines give their memory error.
static const char kLuaMemoryError[] = "not enough memory";

// The collection's C function, kept in the registry under this address:
// made once with the state (RegisterLuaCollect), so that a failure, out of
// memory too, only fetches it.
static char g_collect_key;

// A full collection, called protected: finalizers run in it, and may raise.
static int LuaCollect(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

void RegisterLuaCollect(lua_State* L) {
  lua_pushlightuserdata(L, &g_collect_key);
  lua_pushcfunction(L, LuaCollect);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

int CollectLuaGarbage(lua_State* L) {
  lua_pushlightuserdata(L, &g_collect_key);
  lua_rawget(L, LUA_REGISTRYINDEX);
  return lua_pcall(L, 0, 0, 0);
}

bool CollectAfterFailure(lua_State* L, bool loading, int status) {
  // stack: ... error
  LuaHostData* data = LuaHostDataOf(L);
  // A failed call always lets go of what it left, as the benchmark defines.
  // A failed load leaves little of its own: it collects only when memory ran
  // out and the state has grown, since its last collection, by a 64th of
  // what that collection left. A full collection walks all that is left, so
  // its cost stays within 64 times what was allocated since; a state full of
  // live values that freed an iteration's worth at a time would pay one
  // such walk every other iteration.
  bool collect = !loading;
  if (loading && status == LUA_ERRMEM) {
    size_t growth = data->used > data->collected_used ? data->used - data->collected_used : 0;
    collect = growth >= data->collected_used / 64;
    if (!collect) data->fixed_report = kLuaMemoryError;
  }
  if (!collect) return false;
  // A finalizer that raises cuts the collection short (5.1, LuaJIT), and is
  // reported before the step's own error; a nil it raises is dropped, so
  // that the step's error stays on top.
  if (CollectLuaGarbage(L) != 0) {
    // stack: ... error finalizer_error
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
    } else {
      ReportLuaError(L);
    }
  }
  // stack: ... error
  data->collected_used = data->used;
  return true;
}

void ReportLuaFailure(lua_State* L, bool loading, int status) {
  CollectAfterFailure(L, loading, status);
  ReportLuaError(L);
}
