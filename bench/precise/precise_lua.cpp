// tallyrig-precise's Lua rows, named <engine>/... (the engines.json entry
// of the Lua engine the binary is built with): one iteration exactly as the program
// times it, the same from memory and precompiled, each host function's call,
// a fresh state and a call into the script.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "engine_rows.h"
#include "lua_rows.h"
#include "host_state.h"
#include "lua_compat.h"
#include "lua_internal.h"
#include "memory_budget.h"
#include "run_watchdog.h"
#include "states_rows.h"

static std::string g_lua_source;    // script.lua as the program compiles it
static std::string g_skip_message;  // outlives the row it fails

// A binary built with TALLYRIG_LUA_NO_JIT (a nojit variant's)
// makes every state of its rows with the JIT off, as a host that may not
// generate code makes it, and each row fails if jit.status() says it is on.
#ifdef TALLYRIG_LUA_NO_JIT
constexpr bool kLuaRowsNoJit = true;
#else
constexpr bool kLuaRowsNoJit = false;
#endif

lua_State* NewRowLuaState(size_t budget) {
  lua_State* L = NewLuaHostState(budget);
  if (L == NULL || !kLuaRowsNoJit || SetLuaJitOff(L)) return L;
  CloseLuaHostState(L);
  return NULL;
}

bool LuaRowStateReady(lua_State* L, std::string* why) {
  if (!kLuaRowsNoJit || !LuaJitRunning(L)) return true;
  *why = "the state runs with its JIT although it was turned off";
  return false;
}

// One call of a host function from Lua, as a tiny script compiled once. Each
// row's figure includes running a script; the empty rows give that cost
// alone.
struct HostCall {
  const char* name;
  const char* source;
};
const HostCall kLuaHostCalls[] = {
    {"call/GetUsername", "GetUsername()"},
    {"call/SetUsername", "SetUsername(\"Dax Quillane\")"},
    {"call/GetX", "GetX()"},
    {"call/SetX", "SetX(10000000)"},
    {"call/plus", "plus(1, 2)"},
    {"call/print_lua", "print_lua(\"Ola Brek\")"},
};

// A state set up as the program sets up its own. NULL, with the benchmark
// marked as failed, when there is no memory for it.
static lua_State* NewProgramLuaState(benchmark::State& state) {
  lua_State* L = NewRowLuaState(ScriptMemoryBudget());
  if (L == NULL) {
    state.SkipWithError(kLuaRowsNoJit ? "cannot create the Lua state with the JIT off"
                                      : "cannot create the Lua state");
    return NULL;
  }
  if (!LuaRowStateReady(L, &g_skip_message)) {
    state.SkipWithError(g_skip_message.c_str());
    CloseLuaHostState(L);
    return NULL;
  }
  ResetHostState();
  return L;
}

// Results a chunk returns stay on the stack, as in the program. Dropped here,
// untimed, so that millions of runs cannot grow the stack without bound. The
// check is one lua_gettop call; the example returns nothing, so the clock is
// never paused.
static void DropResults(benchmark::State& state, lua_State* L, int base) {
  if (lua_gettop(L) == base) return;
  state.PauseTiming();
  lua_settop(L, base);
  state.ResumeTiming();
}

// What the state was given since it had given and grants (LuaHostData).
static AllocCount LuaGivenSince(const LuaHostData* data, uint64_t given, uint64_t grants) {
  AllocCount engine;
  engine.bytes = static_cast<double>(data->given - given);
  engine.allocations = static_cast<double>(data->grants - grants);
  return engine;
}

// The row's operation kAllocPassOps times more, untimed, after its loop,
// between the state's allocator count and malloc's (alloc_count.h); the
// results dropped after each, as the loop drops them.
template <typename Op>
static void CountLuaOps(benchmark::State& state, lua_State* L, int base, Op op) {
  if (state.error_occurred() || !UntimedPassWanted()) return;
  const LuaHostData* data = LuaHostDataOf(L);
  uint64_t given = data->given;
  uint64_t grants = data->grants;
  StartMallocCount();
  for (int i = 0; i < kAllocPassOps; ++i) {
    op();
    lua_settop(L, base);
  }
  AllocCount malloc_count = StopMallocCount();
  SetAllocCounters(state, LuaGivenSince(data, given, grants), malloc_count, kAllocPassOps);
}

// One iteration exactly as the program times it.
static void BM_LuaIteration(benchmark::State& state) {
  lua_State* L = NewProgramLuaState(state);
  if (L == NULL) return;
  const int base = lua_gettop(L);
  for (auto _ : state) {
    RunLuaIteration(L);
    DropResults(state, L, base);
  }
  CountLuaOps(state, L, base, [L] { RunLuaIteration(L); });
  CloseLuaHostState(L);
}

// The same iteration with the count hook a host sets to stop a runaway
// script, the run watchdog armed before each iteration and disarmed after it
// (on LuaJIT the hook turns the JIT off: compiled code never calls it).
static void BM_LuaStoppableIteration(benchmark::State& state) {
  lua_State* L = NewProgramLuaState(state);
  if (L == NULL) return;
  if (!SetLuaStopHook(L) || !StartLuaRunWatchdog()) {
    state.SkipWithError("cannot arm the stop");
    CloseLuaHostState(L);
    return;
  }
  const int base = lua_gettop(L);
  for (auto _ : state) {
    ArmRunWatchdog();
    RunLuaIteration(L);
    DisarmRunWatchdog();
    DropResults(state, L, base);
  }
  StopRunWatchdog();
  CloseLuaHostState(L);
}

// script.lua compiled from bytes in memory and called, a failure reported.
static void LoadAndCallFromMemory(lua_State* L) {
  int status = luaL_loadbuffer(L, g_lua_source.data(), g_lua_source.size(), kLuaChunkName);
  if (status != 0) {
    ReportLuaFailure(L, true, status);
  } else if ((status = CallChunk(L)) != 0) {
    ReportLuaFailure(L, false, status);
  }
}

// The same, compiled from bytes in memory: the difference is the file's I/O.
static void BM_LuaFromMemory(benchmark::State& state) {
  lua_State* L = NewProgramLuaState(state);
  if (L == NULL) return;
  const int base = lua_gettop(L);
  for (auto _ : state) {
    LoadAndCallFromMemory(L);
    DropResults(state, L, base);
  }
  CountLuaOps(state, L, base, [L] { LoadAndCallFromMemory(L); });
  CloseLuaHostState(L);
}

// A chunk compiled once and called each iteration. For script.lua the
// difference to BM_LuaFromMemory is the compiler.
static void RunCompiledLuaChunk(benchmark::State& state, const char* source, size_t size,
                                const char* chunk_name) {
  lua_State* L = NewProgramLuaState(state);
  if (L == NULL) return;
  if (luaL_loadbuffer(L, source, size, chunk_name) != 0) {
    const char* msg = lua_tostring(L, -1);
    g_skip_message = std::string("does not compile: ") + (msg != NULL ? msg : "(not a string)");
    state.SkipWithError(g_skip_message.c_str());
    CloseLuaHostState(L);
    return;
  }
  const int chunk = lua_gettop(L);
  for (auto _ : state) {
    lua_pushvalue(L, chunk);
    if (CallChunk(L) != 0) {
      const char* msg = lua_tostring(L, -1);
      g_skip_message = std::string("failed: ") + (msg != NULL ? msg : "(not a string)");
      state.SkipWithError(g_skip_message.c_str());
      break;
    }
    DropResults(state, L, chunk);
  }
  CountLuaOps(state, L, chunk, [L, chunk] {
    lua_pushvalue(L, chunk);
    CallChunk(L);
  });
  CloseLuaHostState(L);
}

static void BM_LuaPrecompiled(benchmark::State& state) {
  RunCompiledLuaChunk(state, g_lua_source.data(), g_lua_source.size(), kLuaChunkName);
}

static void BM_LuaChunk(benchmark::State& state, const char* source) {
  RunCompiledLuaChunk(state, source, strlen(source), source);
}

// ---- A fresh state, and a call into the script (engine_rows.h) ----

// Lua: the state with its libraries and host functions, closed as the
// program closes it.
struct LuaFrame {
  size_t budget = ScriptMemoryBudget();
};

static bool LuaNewState(LuaFrame* frame) {
  lua_State* L = NewRowLuaState(frame->budget);
  if (L == NULL) return false;
  CloseLuaHostState(L);
  return true;
}

// A state made as the row makes them, checked before the loop.
static bool LuaFrameReady(LuaFrame* frame, std::string* why) {
  lua_State* L = NewRowLuaState(frame->budget);
  if (L == NULL) {
    *why = "cannot create the Lua state";
    return false;
  }
  bool ready = LuaRowStateReady(L, why);
  CloseLuaHostState(L);
  return ready;
}

static size_t LuaStateBytes(LuaFrame* frame) {
  lua_State* L = NewRowLuaState(frame->budget);
  if (L == NULL) return 0;
  size_t bytes = LuaMemoryInUse(L);
  CloseLuaHostState(L);
  return bytes;
}

struct LuaCaller {
  lua_State* L = NULL;
  int handler = 0;  // stack index of ErrorTraceback
  int f = 0;        // stack index of f
  ~LuaCaller() {
    if (L != NULL) CloseLuaHostState(L);
  }
};

static char g_callee_key;  // the registry's f, while LuaCaller is prepared

// Fetches f and the message handler into the registry, called protected:
// the name's string and 5.1's C closure allocate.
static int LuaKeepCallee(lua_State* L) {
  lua_pushlightuserdata(L, &g_callee_key);
  lua_createtable(L, 2, 0);  // stack: key {}
  lua_pushcfunction(L, ErrorTraceback);
  lua_rawseti(L, -2, 1);
  RawGetGlobal(L, "f");
  lua_rawseti(L, -2, 2);  // stack: key {ErrorTraceback, f}
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

static std::string LuaErrorText(lua_State* L) {
  const char* msg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(not a string)";
  std::string text = msg;
  lua_pop(L, 1);
  return text;
}

static bool LuaPrepareCallInto(LuaCaller* caller, std::string* why) {
  lua_State* L = NewRowLuaState(ScriptMemoryBudget());
  if (L == NULL) {
    *why = "cannot create the Lua state";
    return false;
  }
  caller->L = L;
  if (!LuaRowStateReady(L, why)) return false;
  ResetHostState();
  const int base = lua_gettop(L);
  if (luaL_loadbuffer(L, kCallIntoLua, strlen(kCallIntoLua), "=call_into") != 0 ||
      CallChunk(L) != 0) {
    *why = "the definition of f failed: " + LuaErrorText(L);
    return false;
  }
  lua_settop(L, base);
  if (CallProtected(L, LuaKeepCallee) != 0) {
    *why = "cannot keep f: " + LuaErrorText(L);
    return false;
  }
  lua_pushlightuserdata(L, &g_callee_key);
  lua_rawget(L, LUA_REGISTRYINDEX);  // stack: {ErrorTraceback, f}
  lua_rawgeti(L, -1, 1);
  lua_rawgeti(L, -2, 2);
  lua_remove(L, -3);  // stack: ErrorTraceback f
  caller->handler = lua_gettop(L) - 1;
  caller->f = lua_gettop(L);
  if (!lua_isfunction(L, caller->f)) {
    *why = "the script defines no function f";
    return false;
  }
  return true;
}

static bool LuaCallInto(LuaCaller* caller, int32_t a, int32_t* result, std::string* why) {
  lua_State* L = caller->L;
  lua_pushvalue(L, caller->f);
  lua_pushinteger(L, a);  // stack: ErrorTraceback f f a
  if (lua_pcall(L, 1, 1, caller->handler) != 0) {  // stack: ErrorTraceback f result
    *why = "f failed: " + LuaErrorText(L);
    return false;
  }
  bool number = lua_type(L, -1) == LUA_TNUMBER;
  if (number) *result = static_cast<int32_t>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  if (!number) *why = "f returned no number";
  return number;
}

static uint64_t g_call_given;
static uint64_t g_call_grants;

static void LuaStartCallCount(LuaCaller* caller) {
  const LuaHostData* data = LuaHostDataOf(caller->L);
  g_call_given = data->given;
  g_call_grants = data->grants;
}

static AllocCount LuaStopCallCount(LuaCaller* caller) {
  return LuaGivenSince(LuaHostDataOf(caller->L), g_call_given, g_call_grants);
}

// ---- States side by side (states_rows.h): each with script.lua loaded ----

static std::vector<lua_State*> g_lua_states;

static bool AddLuaState() {
  lua_State* L = NewRowLuaState(ScriptMemoryBudget());
  if (L == NULL) return false;
  if (luaL_loadbuffer(L, g_lua_source.data(), g_lua_source.size(), kLuaChunkName) != 0) {
    CloseLuaHostState(L);
    return false;
  }
  try {
    g_lua_states.push_back(L);
  } catch (const std::bad_alloc&) {
    CloseLuaHostState(L);
    return false;
  }
  return true;
}

// The chunk called, its results dropped, as precompiled calls it.
static bool RunLuaState(size_t i) {
  lua_State* L = g_lua_states[i];
  const int chunk = lua_gettop(L);  // the chunk, on top between runs
  lua_pushvalue(L, chunk);
  int status = CallChunk(L);
  lua_settop(L, chunk);
  return status == 0;
}

static void DropLuaStates() {
  for (lua_State* L : g_lua_states) CloseLuaHostState(L);
  g_lua_states.clear();
  g_lua_states.shrink_to_fit();
}

static size_t LuaStatesBytes() {
  size_t bytes = 0;
  for (lua_State* L : g_lua_states) bytes += LuaMemoryInUse(L);
  return bytes;
}

static void AddLuaRows() {
  const std::string engine = TALLYRIG_LUA_ROWS "/";
  AddRow(engine + "iteration", BM_LuaIteration);
  AddRow(engine + "stoppable/iteration", BM_LuaStoppableIteration);
  AddRow(engine + "from_memory", BM_LuaFromMemory);
  AddRow(engine + "precompiled", BM_LuaPrecompiled);
  AddRow(engine + "empty_chunk", BM_LuaChunk, "");
  for (const HostCall& call : kLuaHostCalls) AddRow(engine + call.name, BM_LuaChunk, call.source);
  AddRow(engine + "new_state", BM_NewState<LuaFrame, LuaNewState, LuaStateBytes, LuaFrameReady>);
  AddRow(engine + "call_into", BM_CallInto<LuaCaller, LuaPrepareCallInto, LuaCallInto, LuaStartCallCount,
                                       LuaStopCallCount>);
  AddStatesRows<AddLuaState, RunLuaState, DropLuaStates, LuaStatesBytes>(TALLYRIG_LUA_ROWS);
  // Last: the latency row (precise_lua_latency.cpp).
  for (void (*add)() : AddedRows(kLuaRows)) add();
}

static bool ReadLuaRowsScript() { return ReadLuaScript(&g_lua_source); }

extern const RowGroup kLuaRows = {"Lua", kLuaScriptName, ReadLuaRowsScript, AddLuaRows, NULL};
