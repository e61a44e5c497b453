// tallyrig-precise: what one iteration of each of Tallyrig's benchmarks costs,
// measured by Google Benchmark, beside the pieces each is made of. Reads
// script.lua and script.js from the working folder, as tallyrig does. The Lua
// and native rows are here; the JavaScript rows are js_rows.h's, on the
// engine of the one precise_<engine>.cpp a binary is built with.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "host_state.h"
#include "js_engine.h"
#include "js_rows.h"
#include "js_script.h"
#include "lua_compat.h"
#include "lua_internal.h"
#include "memory_budget.h"
#include "native_internal.h"

// The Lua rows' engine: "lua" for the program's Lua 5.1; a build against
// another Lua engine names its own and has only Lua rows. A build for another
// JavaScript engine (TALLYRIG_JS_ONLY) has only that engine's rows: each row
// is in exactly one binary.
#ifndef TALLYRIG_LUA_ROWS
#define TALLYRIG_LUA_ROWS "lua"
#endif
#ifdef TALLYRIG_LUA_ONLY
constexpr bool kLuaOnly = true;
#else
constexpr bool kLuaOnly = false;
#endif
#ifdef TALLYRIG_JS_ONLY
constexpr bool kJsOnly = true;
#else
constexpr bool kJsOnly = false;
#endif

static std::string g_lua_source;    // script.lua as the program compiles it
static std::string g_skip_message;  // outlives the row it fails
char* g_js_source = NULL;           // script.js as the program compiles it
size_t g_js_length = 0;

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

// ---- Lua ----

// A state set up as the program sets up its own. NULL, with the benchmark
// marked as failed, when there is no memory for it.
static lua_State* NewProgramLuaState(benchmark::State& state) {
  lua_State* L = NewLuaHostState(ScriptMemoryBudget());
  if (L == NULL) {
    state.SkipWithError("cannot create the Lua state");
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

// One iteration exactly as the program times it.
static void BM_LuaIteration(benchmark::State& state) {
  lua_State* L = NewProgramLuaState(state);
  if (L == NULL) return;
  const int base = lua_gettop(L);
  for (auto _ : state) {
    RunLuaIteration(L);
    DropResults(state, L, base);
  }
  CloseLuaHostState(L);
}

// The same, compiled from bytes in memory: the difference is the file's I/O.
static void BM_LuaFromMemory(benchmark::State& state) {
  lua_State* L = NewProgramLuaState(state);
  if (L == NULL) return;
  const int base = lua_gettop(L);
  for (auto _ : state) {
    int status = luaL_loadbuffer(L, g_lua_source.data(), g_lua_source.size(), kLuaChunkName);
    if (status != 0) {
      ReportLuaFailure(L, true, status);
    } else if ((status = CallChunk(L)) != 0) {
      ReportLuaFailure(L, false, status);
    }
    DropResults(state, L, base);
  }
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
  lua_State* L = NewLuaHostState(frame->budget);
  if (L == NULL) return false;
  CloseLuaHostState(L);
  return true;
}

static size_t LuaStateBytes(LuaFrame* frame) {
  lua_State* L = NewLuaHostState(frame->budget);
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
  lua_createtable(L, 2, 0);
  lua_pushcfunction(L, ErrorTraceback);
  lua_rawseti(L, -2, 1);
  RawGetGlobal(L, "f");
  lua_rawseti(L, -2, 2);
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
  lua_State* L = NewLuaHostState(ScriptMemoryBudget());
  if (L == NULL) {
    *why = "cannot create the Lua state";
    return false;
  }
  caller->L = L;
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
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_rawgeti(L, -1, 1);
  lua_rawgeti(L, -2, 2);
  lua_remove(L, -3);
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
  lua_pushinteger(L, a);
  if (lua_pcall(L, 1, 1, caller->handler) != 0) {
    *why = "f failed: " + LuaErrorText(L);
    return false;
  }
  bool number = lua_type(L, -1) == LUA_TNUMBER;
  if (number) *result = static_cast<int32_t>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  if (!number) *why = "f returned no number";
  return number;
}

// ---- Native ----

static void BM_NativeUpdateGlobals(benchmark::State& state) {
  ResetHostState();
  for (auto _ : state) {
    UpdateGlobals();
    // UpdateGlobals is a real call already (noipa, another unit); this keeps
    // its stores from being treated as dead across iterations.
    benchmark::ClobberMemory();
  }
}

static void RegisterLuaBenchmarks() {
  const std::string engine = TALLYRIG_LUA_ROWS "/";
  AddRow(engine + "iteration", BM_LuaIteration);
  AddRow(engine + "from_memory", BM_LuaFromMemory);
  AddRow(engine + "precompiled", BM_LuaPrecompiled);
  AddRow(engine + "empty_chunk", BM_LuaChunk, "");
  for (const HostCall& call : kLuaHostCalls) AddRow(engine + call.name, BM_LuaChunk, call.source);
  AddRow(engine + "new_state", BM_NewState<LuaFrame, LuaNewState, LuaStateBytes>);
  AddRow(engine + "call_into", BM_CallInto<LuaCaller, LuaPrepareCallInto, LuaCallInto>);
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bool have_lua = ReadLuaScript(&g_lua_source);
  g_js_source = ReadJsScript(&g_js_length);
  bool have_js = g_js_source != NULL;
  if (kLuaOnly || kJsOnly) {
    if (kLuaOnly ? !have_lua : !have_js) {
      fprintf(stderr, "tallyrig-precise: no readable %s in the working folder\n",
              kLuaOnly ? kLuaScriptName : "script.js (not empty)");
      return 1;
    }
    if (kLuaOnly) {
      RegisterLuaBenchmarks();
    } else {
      RegisterJsEngineRows();
    }
  } else if (!have_lua && !have_js) {
    fprintf(stderr, "tallyrig-precise: no readable %s or %s (not empty) in the working folder\n",
            kLuaScriptName, kJsScriptName);
    return 1;
  } else {
    if (have_lua) {
      RegisterLuaBenchmarks();
    } else {
      fprintf(stderr, "tallyrig-precise: no readable %s here; the Lua rows are skipped\n",
              kLuaScriptName);
    }
    if (have_js) {
      RegisterJsEngineRows();
    } else {
      fprintf(stderr,
              "tallyrig-precise: no readable %s (not empty) here; the %s rows are skipped\n",
              kJsScriptName, kJsEngineRows);
    }
    AddRow("native/UpdateGlobals", BM_NativeUpdateGlobals);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ShutdownJsEngineRows();
  free(g_js_source);
  return 0;
}
