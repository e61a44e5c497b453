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

// The state's allocations, counted against its limit.
struct LuaMemory {
  lua_Alloc inner;
  void* inner_ud;
  size_t used;
  size_t limit;
};

// Refuses growth past the limit; Lua then raises its own memory error.
static void* LuaBudgetAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  LuaMemory* memory = static_cast<LuaMemory*>(ud);
  size_t old_size = ptr == NULL ? 0 : osize;  // a new block's osize is no size
  // Sizes can come from a script (a precompiled chunk's string lengths), so
  // the sum is not formed where it could wrap.
  if (nsize > old_size) {
    size_t growth = nsize - old_size;
    if (growth > memory->limit || memory->used > memory->limit - growth) return NULL;
  }
  void* p = memory->inner(memory->inner_ud, ptr, osize, nsize);
  if (p != NULL || nsize == 0) memory->used = memory->used - old_size + nsize;
  return p;
}

size_t LuaMemoryInUse(lua_State* L) {
  return static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 +
         static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
}

// The C functions an iteration calls, kept in the registry under these
// addresses. Made once, in LuaOpenHost, where making them may fail safely:
// an iteration only fetches them, which allocates nothing.
static char g_handler_key;  // ErrorTraceback
static char g_loader_key;   // LuaLoadScript
static char g_collect_key;  // LuaCollect

static int LuaLoadScript(lua_State* L);
static int LuaCollect(lua_State* L);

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
  RegisterFunction(L, &g_collect_key, LuaCollect);
  return 0;
}

lua_State* NewLuaHostState(size_t memory_limit) {
  LuaMemory* memory = static_cast<LuaMemory*>(malloc(sizeof(LuaMemory)));
  if (memory == NULL) return NULL;
  // luaL_newstate for Lua's own allocator and panic function; the budget
  // wraps that allocator.
  lua_State* L = luaL_newstate();
  if (L == NULL) {
    free(memory);
    return NULL;
  }
  memory->inner = lua_getallocf(L, &memory->inner_ud);
  memory->used = LuaMemoryInUse(L);
  memory->limit = memory_limit;
  lua_setallocf(L, LuaBudgetAlloc, memory);
  // Opening the libraries allocates, and so runs protected.
  if (CallProtected(L, LuaOpenHost) != 0) {
    CloseLuaHostState(L);
    return NULL;
  }
  return L;
}

void CloseLuaHostState(lua_State* L) {
  void* memory = NULL;
  lua_getallocf(L, &memory);
  lua_close(L);
  free(memory);
  // Freed blocks stay with malloc otherwise, and a script that took most of
  // the address space would leave V8 none to start in.
  malloc_trim(0);
}

int ErrorTraceback(lua_State* L) {
  // A nil error value is no report and stays nil: Lua 5.4's debug.traceback
  // would make a traceback of it.
  if (lua_isnil(L, 1)) return 1;
  // A script may have removed or replaced debug, or given the globals a
  // metatable: the lookups are raw, and without a traceback function the
  // message goes as it is.
  RawGetGlobal(L, "debug");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return 1;
  }
  lua_pushliteral(L, "traceback");
  lua_rawget(L, -2);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);  // start above this handler
  lua_call(L, 2, 1);
  return 1;
}

// luaL_loadfile of script.lua, called protected: its own pushes allocate.
// Returns the chunk, or raises the load's error message as it is.
static int LuaLoadScript(lua_State* L) {
  if (luaL_loadfile(L, kLuaScriptName) != 0) return lua_error(L);
  return 1;
}

// A full collection, called protected: finalizers run in it, and may raise.
static int LuaCollect(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

int CallChunk(lua_State* L) {
  // Room for the handler: loading has just held the chunk's name and the
  // chunk on the stack, so the slot above the chunk exists even when earlier
  // iterations' results fill the stack. lua_pcall grows the stack itself as
  // the chunk needs.
  int base = lua_gettop(L);
  PushRegistered(L, &g_handler_key);
  lua_insert(L, base);
  int status = lua_pcall(L, 0, LUA_MULTRET, base);
  lua_remove(L, base);
  if (status != 0) {
    // What a failed chunk left is collected now; a finalizer that raises is
    // reported before the chunk's own error.
    PushRegistered(L, &g_collect_key);
    if (lua_pcall(L, 0, 0, 0) != 0) ReportLuaError(L);
  }
  return status;
}

// Writes the bytes of text, a zero byte as a space.
static void WriteText(FILE* out, const char* text, size_t length) {
  while (length > 0) {
    const char* zero = static_cast<const char*>(memchr(text, '\0', length));
    size_t n = zero == NULL ? length : static_cast<size_t>(zero - text);
    fwrite(text, 1, n, out);
    if (zero == NULL) break;
    fputc(' ', out);
    text += n + 1;
    length -= n + 1;
  }
}

void ReportLuaError(lua_State* L) {
  if (lua_isnil(L, -1)) return;  // nothing to say; the nil stays
  // lua_tostring would turn a number into a string in place, which allocates
  // and may run a finalizer; written here as Lua writes it instead.
  char number[64];
  const char* msg;
  size_t length;
  if (lua_type(L, -1) == LUA_TSTRING) {
    msg = lua_tolstring(L, -1, &length);
  } else if (lua_type(L, -1) == LUA_TNUMBER) {
    FormatLuaNumber(L, -1, number, sizeof number);
    msg = number;
    length = strlen(number);
  } else {
    msg = "(error object is not a string)";
    length = strlen(msg);
  }
  fprintf(stderr, "%s: ", kProgramName);
  WriteText(stderr, msg, length);
  fputc('\n', stderr);
  fflush(stderr);
  lua_pop(L, 1);
}

void RunLuaIteration(lua_State* L) {
  // The chunk is called from here, not from a C function of the program's,
  // so that the script's tracebacks and error levels show only its own
  // frames; every step around it that allocates runs protected.
  PushRegistered(L, &g_loader_key);
  int status = lua_pcall(L, 0, 1, 0);
  if (status == 0) status = CallChunk(L);
  if (status != 0) ReportLuaError(L);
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
  ResetHostState();

  boost::posix_time::ptime start = TakeTime();
  for (int i = 0; i < iterations; ++i) RunLuaIteration(L);
  boost::posix_time::ptime end = TakeTime();
  ReportElapsed("Lua total execution time:", start, end);

  CloseLuaHostState(L);
}
