// The Lua benchmark's run: the state's life (made with its budget, the
// libraries and the host functions, closed with its memory handed back) and
// the timed loop, whose every iteration loads script.lua from the file and
// calls it.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_state.h"
#include "lua_bench.h"
#include "lua_compat.h"
#include "lua_internal.h"
#include "memory_budget.h"
#include "report.h"
#include "script_file.h"

const char kLuaScriptName[] = "script.lua";
const char kLuaChunkName[] = "@script.lua";

// The C functions an iteration calls, kept in the registry under these
// addresses (and the collection after a failure, RegisterLuaCollect). Made
// once, in LuaOpenHost, where making them may fail safely: an iteration only
// fetches them, which allocates nothing.
static char g_handler_key;  // ErrorTraceback
static char g_loader_key;   // LuaLoadScript

static int LuaLoadScript(lua_State* L);

static void RegisterFunction(lua_State* L, char* key, lua_CFunction f) {
  lua_pushlightuserdata(L, key);
  lua_pushcfunction(L, f);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

static void PushRegistered(lua_State* L, char* key) {
  lua_pushlightuserdata(L, key);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

static int LuaOpenHost(lua_State* L) {
  luaL_openlibs(L);
  RegisterLuaHostFunctions(L);
  RegisterFunction(L, &g_handler_key, ErrorTraceback);
  RegisterFunction(L, &g_loader_key, LuaLoadScript);
  RegisterLuaCollect(L);
  return 0;
}

lua_State* NewLuaHostState(size_t memory_limit) {
  LuaHostData* data = static_cast<LuaHostData*>(calloc(1, sizeof(LuaHostData)));
  if (data == NULL) return NULL;
  // luaL_newstate for Lua's own allocator and panic function; the budget
  // wraps that allocator.
  lua_State* L = luaL_newstate();
  if (L == NULL) {
    free(data);
    return NULL;
  }
  data->inner = lua_getallocf(L, &data->inner_ud);
  data->used = LuaMemoryInUse(L);
  data->limit = memory_limit;
  lua_setallocf(L, LuaBudgetAlloc, data);
#if LUA_VERSION_NUM >= 504
  lua_setwarnf(L, LuaWarning, data);
#endif
  // Opening the libraries allocates, and so runs protected.
  if (CallProtected(L, LuaOpenHost) != 0) {
    CloseLuaHostState(L);
    return NULL;
  }
  data->collected_used = data->used;
  return L;
}

void CloseLuaHostState(lua_State* L) {
  LuaHostData* data = LuaHostDataOf(L);
  lua_close(L);
  free(data);
  // Freed blocks stay with malloc otherwise, and a script that took most of
  // the address space would leave V8 none to start in.
  malloc_trim(0);
}

// luaL_loadfile of script.lua, called protected: its own pushes allocate.
// Returns the chunk, or raises the load's error message as it is.
static int LuaLoadScript(lua_State* L) {
  int status = luaL_loadfile(L, kLuaScriptName);
  if (status == 0) return 1;
  LuaHostDataOf(L)->load_status = status;  // lua_error's own status is LUA_ERRRUN
  return lua_error(L);
}

int CallChunk(lua_State* L) {
  // Room for the handler: loading has just held the chunk's name and the
  // chunk on the stack, so the slot above the chunk exists even when earlier
  // iterations' results fill the stack. lua_pcall grows the stack itself as
  // the chunk needs.
  int base = lua_gettop(L);  // stack: ... chunk
  PushRegistered(L, &g_handler_key);
  lua_insert(L, base);  // stack: ... handler chunk
  int status = lua_pcall(L, 0, LUA_MULTRET, base);
  // stack: ... handler results  or  ... handler error
  lua_remove(L, base);
  return status;
}

// script.lua loaded, protected: the status, with the chunk or the error on
// top.
static int LoadScript(lua_State* L, LuaHostData* data) {
  PushRegistered(L, &g_loader_key);
  int status = lua_pcall(L, 0, 1, 0);
  if (status != 0) {
    // LuaLoadScript's own error has lua_error's status; luaL_loadfile's is
    // kept.
    if (data->load_status != 0) status = data->load_status;
    data->load_status = 0;
  }
  return status;
}

// After a failed load, with its error on top: where the failure rule
// collected (memory ran out), the load made once more; otherwise, or when
// that fails too, the failure reported. 0 with the chunk on top.
static int AfterFailedLoad(lua_State* L, LuaHostData* data, int status) {
  // stack: ... error
  if (CollectAfterFailure(L, true, status)) {
    lua_pop(L, 1);                 // stack: ...
    status = LoadScript(L, data);  // stack: ... chunk  or  ... error
    if (status == 0) return 0;
  }
  ReportLuaError(L);  // stack: ...  (a nil error stays)
  return status;
}

void RunLuaIteration(lua_State* L) {
  LuaHostData* data = LuaHostDataOf(L);
  if (data->fixed_report != NULL) {
    WriteLuaReport(data->fixed_report, strlen(data->fixed_report));
    return;
  }
  // The chunk is called from here, not from a C function of the program's,
  // so that the script's tracebacks and error levels show only its own
  // frames; every step around it that allocates runs protected.
  int status = LoadScript(L, data);  // stack: ... chunk  or  ... error
  if (status != 0 && AfterFailedLoad(L, data, status) != 0) return;
  status = CallChunk(L);  // stack: ... results  or  ... error
  if (status != 0) ReportLuaFailure(L, false, status);
}

bool ReadLuaScript(std::string* source) {
  size_t size = 0;
  char* bytes = ReadScriptFile(kLuaScriptName, &size);
  if (bytes == NULL) return false;
  source->assign(bytes, size);
  free(bytes);
  if (!source->empty() && (*source)[0] == '#') {
    size_t newline = source->find('\n');
    *source = newline == std::string::npos ? std::string("\n") : source->substr(newline);
  }
  return true;
}

void RunLuaBenchmark(int iterations) {
  lua_State* L = NewLuaHostState(ScriptMemoryBudget());
  if (L == NULL) {
    fprintf(stderr, "%s: cannot create the Lua state: not enough memory\n", kProgramName);
    fflush(stderr);
    return;
  }
  // script.lua past the size a script may hold is refused by every
  // iteration, without loading; decided once, before the clock, so that no
  // iteration pays for the check.
  if (ScriptFileTooLarge(kLuaScriptName)) {
    LuaHostData* data = LuaHostDataOf(L);
    DescribeScriptRefusal(kLuaScriptName, data->refusal, sizeof data->refusal);
    data->fixed_report = data->refusal;
  }
  ResetHostState();

  boost::posix_time::ptime start = TakeTime();
  for (int i = 0; i < iterations; ++i) RunLuaIteration(L);
  boost::posix_time::ptime end = TakeTime();
  ReportElapsed("Lua total execution time:", start, end);

  CloseLuaHostState(L);
}
