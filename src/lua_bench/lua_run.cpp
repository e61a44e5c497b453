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

// What the program keeps beside each state it makes, reached through the
// state's allocator data.
struct LuaHostData {
  // The state's allocations, counted against its limit.
  lua_Alloc inner;
  void* inner_ud;
  size_t used;
  size_t limit;
  // What the state held after its last collection after a failure (or when
  // it was made).
  size_t collected_used;
  // A load failed for want of memory and no collection was due. Nothing
  // runs in the state after that to free memory, so every load of the file
  // would fail the same way (and Lua 5.4 would first run a full collection,
  // in vain, for each): iterations report the memory error without loading.
  bool exhausted;
  // The status luaL_loadfile returned, kept by LuaLoadScript when it fails.
  int load_status;
  // Lua 5.4's warnings: switched off by "@off", and within a message of
  // several pieces.
  bool warnings_off;
  bool warning_continues;
};

static LuaHostData* HostData(lua_State* L) {
  void* data = NULL;
  lua_getallocf(L, &data);
  return static_cast<LuaHostData*>(data);
}

// Refuses growth past the limit; Lua then raises its own memory error.
static void* LuaBudgetAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  LuaHostData* memory = static_cast<LuaHostData*>(ud);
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

// The whole report: "Tallyrig: ", the message, a line end, flushed.
static void WriteReport(const char* msg, size_t length) {
  fprintf(stderr, "%s: ", kProgramName);
  WriteText(stderr, msg, length);
  fputc('\n', stderr);
  fflush(stderr);
}

#if LUA_VERSION_NUM >= 504
// Lua 5.4 turns an error in a finalizer into a warning, "error in __gc (...)",
// and so do scripts that call warn. Reported as the other engines report a
// finalizer's error. A message may come in pieces; one piece starting with
// '@' is a control message: "@off" and "@on" switch reports off and on (a
// script's own choice), and others are ignored, as Lua's own function does.
static void LuaWarning(void* ud, const char* piece, int continues) {
  LuaHostData* data = static_cast<LuaHostData*>(ud);
  if (!data->warning_continues) {
    if (!continues && piece[0] == '@') {
      if (strcmp(piece, "@off") == 0) data->warnings_off = true;
      if (strcmp(piece, "@on") == 0) data->warnings_off = false;
      return;
    }
    if (!data->warnings_off) fprintf(stderr, "%s: ", kProgramName);
  }
  data->warning_continues = continues != 0;
  if (data->warnings_off) return;
  WriteText(stderr, piece, strlen(piece));
  if (!continues) {
    fputc('\n', stderr);
    fflush(stderr);
  }
}
#endif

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
  void* data = NULL;
  lua_getallocf(L, &data);
  lua_close(L);
  free(data);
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
  int status = luaL_loadfile(L, kLuaScriptName);
  if (status == 0) return 1;
  HostData(L)->load_status = status;  // lua_error's own status is LUA_ERRRUN
  return lua_error(L);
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
  return status;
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
  WriteReport(msg, length);
  lua_pop(L, 1);
}

void ReportLuaFailure(lua_State* L, bool loading, int status) {
  LuaHostData* data = HostData(L);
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
    data->exhausted = !collect;
  }
  if (collect) {
    // A finalizer that raises cuts the collection short (5.1, LuaJIT), and
    // is reported before the step's own error; a nil it raises is dropped,
    // so that the step's error stays on top.
    PushRegistered(L, &g_collect_key);
    if (lua_pcall(L, 0, 0, 0) != 0) {
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
      } else {
        ReportLuaError(L);
      }
    }
    data->collected_used = data->used;
  }
  ReportLuaError(L);
}

// The text all three engines give their memory error.
static const char kLuaMemoryError[] = "not enough memory";

void RunLuaIteration(lua_State* L) {
  LuaHostData* data = HostData(L);
  if (data->exhausted) {
    WriteReport(kLuaMemoryError, sizeof kLuaMemoryError - 1);
    return;
  }
  // The chunk is called from here, not from a C function of the program's,
  // so that the script's tracebacks and error levels show only its own
  // frames; every step around it that allocates runs protected.
  PushRegistered(L, &g_loader_key);
  int status = lua_pcall(L, 0, 1, 0);
  if (status == 0) {
    status = CallChunk(L);
    if (status != 0) ReportLuaFailure(L, false, status);
    return;
  }
  // LuaLoadScript's own error has lua_error's status; luaL_loadfile's is kept.
  if (data->load_status != 0) status = data->load_status;
  data->load_status = 0;
  ReportLuaFailure(L, true, status);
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
