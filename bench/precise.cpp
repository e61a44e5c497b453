// tallyrig-precise: what one iteration of each of Tallyrig's benchmarks costs,
// measured by Google Benchmark, beside the pieces each is made of. Reads
// script.lua and script.js from the working folder, as tallyrig does.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "host_state.h"
#include "js_bench.h"
#include "js_internal.h"
#include "lua_compat.h"
#include "lua_internal.h"
#include "memory_budget.h"
#include "native_internal.h"

// The plain-globals floor defines these before it runs script.js.
const char kPlainGlobals[] = "var user = \"Ola Brek\"; var x = 0;";
// What the binding styles' other_globals rows run: a script that touches only
// globals other than user and x, so that the price a style puts on the rest of
// a script shows.
const char kOtherGlobals[] =
    "v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1;\n"
    "plus; plus; plus; plus; plus; plus; plus; plus; plus; plus;";
// The Lua rows' engine: "lua" for the program's Lua 5.1; a build against
// another Lua engine names its own and has only Lua rows.
#ifndef TALLYRIG_LUA_ROWS
#define TALLYRIG_LUA_ROWS "lua"
#endif
#ifdef TALLYRIG_LUA_ONLY
constexpr bool kLuaOnly = true;
#else
constexpr bool kLuaOnly = false;
#endif
// Runs per step of Google Benchmark's loop in the V8 rows.
constexpr int kV8Batch = 1000;

static std::string g_lua_source;    // script.lua as the program compiles it
static std::string g_skip_message;  // outlives the row it fails
static char* g_js_source = NULL;    // script.js as the program compiles it
static size_t g_js_length = 0;

// One call of a host function from each engine, as a tiny script compiled
// once. Each row's figure includes running a script; the empty rows give
// that cost alone.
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
const HostCall kJsHostCalls[] = {
    {"v8/call/user_get", "user"},   {"v8/call/user_set", "user = \"Dax Quillane\""},
    {"v8/call/x_get", "x"},         {"v8/call/x_set", "x = 10000000"},
    {"v8/call/plus", "plus(1, 2)"}, {"v8/call/print", "print(\"Ola Brek\")"},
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

// ---- V8 ----

// A context made as the program makes its own: plus, print and the accessors
// user and x, name "Ola Brek" and x 0. Needs a handle scope.
static v8::Local<v8::Context> NewProgramContext(BindingStyle style = BindingStyle::kAccessor) {
  v8::Local<v8::Context> context;
  if (!NewBenchmarkContext(g_isolate, style).ToLocal(&context)) return context;
  g_context.Reset(g_isolate, context);
  ResetHostState();
  return context;
}

static bool CompileText(v8::Local<v8::Context> context, const char* text, size_t length,
                        const char* name, CompiledScript* script) {
  v8::Local<v8::String> source;
  if (!NewSourceString(g_isolate, text, length).ToLocal(&source)) return false;
  v8::Local<v8::String> origin = v8::String::NewFromUtf8(g_isolate, name).ToLocalChecked();
  return CompileScript(g_isolate, context, source, origin, script);
}

// The engine's floor: the default global object, with user and x plain
// JavaScript variables. Needs a handle scope.
static v8::Local<v8::Context> NewPlainContext() {
  v8::Local<v8::Context> context = v8::Context::New(g_isolate);
  if (context.IsEmpty()) return context;
  v8::Context::Scope context_scope(context);
  CompiledScript globals;
  if (!CompileText(context, kPlainGlobals, strlen(kPlainGlobals), "globals.js", &globals) ||
      RunV8Iteration(&globals, context).IsEmpty()) {
    return v8::Local<v8::Context>();
  }
  return context;
}

// Compiles text once in context, then times RunV8Iteration, as the program
// runs it: a script with top-level lexical names runs whole once and then
// fails on every rebinding run, and runs that throw are timed like the rest.
// Where runs threw, the counter "threw" is their share. Each run has a handle
// scope of its own, as in the program.
static void RunV8Script(benchmark::State& state, v8::Local<v8::Context> context, const char* text,
                        size_t length, const char* name) {
  if (context.IsEmpty()) {
    state.SkipWithError("cannot create the V8 context");
    return;
  }
  v8::Context::Scope context_scope(context);
  v8::TryCatch try_catch(g_isolate);
  HeapExhaustion heap(g_isolate);
  CompiledScript script;
  if (!CompileText(context, text, length, name, &script)) {
    g_skip_message = "does not compile";
    v8::Local<v8::String> message;
    if (!try_catch.Exception().IsEmpty() &&
        try_catch.Exception()->ToString(context).ToLocal(&message)) {
      g_skip_message += ": " + OneByteText(g_isolate, message);
    }
    state.SkipWithError(g_skip_message.c_str());
    return;
  }
  ForgetExternalRefusal();
  int64_t threw = 0;
  while (state.KeepRunningBatch(kV8Batch)) {
    RunV8Discarding(&script, context, heap, kV8Batch, &threw);
    if (heap.exhausted) {
      state.SkipWithError("JavaScript heap out of memory; the remaining runs were stopped");
      break;
    }
    if (ExternalRefusalStands()) {
      state.SkipWithError(kExternalMemoryStop);
      break;
    }
  }
  if (threw > 0) {
    state.counters["threw"] =
        benchmark::Counter(static_cast<double>(threw), benchmark::Counter::kAvgIterations);
    state.SetLabel("runs threw");
  }
}

// V8 starts with the first V8 row, not before: in the program Lua runs before
// V8 and its worker threads exist, and so it does here.

// One run of the compiled script.js, as the program times it.
static void BM_V8Run(benchmark::State& state) {
  StartV8();
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);
  RunV8Script(state, NewProgramContext(), g_js_source, g_js_length, kJsScriptName);
}

static void BM_V8PlainGlobals(benchmark::State& state) {
  StartV8();
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);
  RunV8Script(state, NewPlainContext(), g_js_source, g_js_length, kJsScriptName);
}

static void BM_V8Script(benchmark::State& state, const char* source) {
  StartV8();
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);
  RunV8Script(state, NewProgramContext(), source, strlen(source), "call.js");
}

// script.js, or the other-globals script when source is NULL, with user and
// x bound in the given style.
static void BM_V8Style(benchmark::State& state, BindingStyle style, const char* source) {
  StartV8();
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);
  if (source == NULL) {
    RunV8Script(state, NewProgramContext(style), g_js_source, g_js_length, kJsScriptName);
  } else {
    RunV8Script(state, NewProgramContext(style), source, strlen(source), "other_globals.js");
  }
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

// V8: a new context from the program's constructor in the one isolate.
struct V8Started {
  V8Started() { StartV8(); }
};

// V8 started, its isolate entered, a handle scope: members made in this order.
struct V8Scopes {
  V8Started started;
  v8::Isolate::Scope isolate_scope{g_isolate};
  v8::HandleScope handle_scope{g_isolate};
};

static bool V8NewState(V8Scopes*) {
  v8::HandleScope scope(g_isolate);
  return !NewBenchmarkContext(g_isolate).IsEmpty();
}

// The growth of the heap's live bytes by one fresh context, each count
// taken after a full collection.
static size_t V8StateBytes(V8Scopes*) {
  v8::HandleScope scope(g_isolate);
  v8::HeapStatistics before;
  v8::HeapStatistics after;
  g_isolate->LowMemoryNotification();
  g_isolate->GetHeapStatistics(&before);
  v8::Local<v8::Context> context;
  if (!NewBenchmarkContext(g_isolate).ToLocal(&context)) return 0;
  g_isolate->LowMemoryNotification();
  g_isolate->GetHeapStatistics(&after);
  return after.used_heap_size() > before.used_heap_size()
             ? after.used_heap_size() - before.used_heap_size()
             : 0;
}

struct V8Caller {
  V8Scopes scopes;
  v8::Local<v8::Context> context;  // entered while prepared
  v8::Local<v8::Function> f;
  ~V8Caller() {
    if (!context.IsEmpty()) context->Exit();
  }
};

static bool V8PrepareCallInto(V8Caller* caller, std::string* why) {
  v8::Local<v8::Context> context = NewProgramContext();
  if (context.IsEmpty()) {
    *why = "cannot create the V8 context";
    return false;
  }
  context->Enter();
  caller->context = context;
  v8::TryCatch try_catch(g_isolate);
  CompiledScript script;
  v8::Local<v8::Value> f;
  if (!CompileText(context, kCallIntoJs, strlen(kCallIntoJs), "call_into.js", &script) ||
      RunV8Iteration(&script, context).IsEmpty() ||
      !context->Global()
           ->Get(context, v8::String::NewFromUtf8Literal(g_isolate, "f"))
           .ToLocal(&f) ||
      !f->IsFunction()) {
    *why = "the script defines no function f";
    return false;
  }
  caller->f = f.As<v8::Function>();
  return true;
}

static bool V8CallInto(V8Caller* caller, int32_t a, int32_t* result, std::string* why) {
  v8::HandleScope scope(g_isolate);
  v8::TryCatch try_catch(g_isolate);
  v8::Local<v8::Value> argv[] = {v8::Integer::New(g_isolate, a)};
  v8::Local<v8::Value> value;
  if (!caller->f->Call(caller->context, v8::Undefined(g_isolate), 1, argv).ToLocal(&value)) {
    *why = "f threw";
    return false;
  }
  if (!value->IsInt32()) {
    *why = "f returned no 32-bit integer";
    return false;
  }
  *result = value.As<v8::Int32>()->Value();
  return true;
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

static double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
static double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

static void AddStatistics(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kNanosecond)->ComputeStatistics("min", Min)->ComputeStatistics("max", Max);
}

static void AddRow(const std::string& name, void (*fn)(benchmark::State&)) {
  AddStatistics(benchmark::RegisterBenchmark(name.c_str(), fn));
}

template <typename... Args>
static void AddRow(const std::string& name, void (*fn)(benchmark::State&, Args...), Args... args) {
  AddStatistics(benchmark::RegisterBenchmark(name.c_str(), fn, args...));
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

static void RegisterV8Benchmarks() {
  AddRow("v8/run", BM_V8Run);
  AddRow("v8/plain_globals", BM_V8PlainGlobals);
  AddRow("v8/empty_script", BM_V8Script, "");
  for (const HostCall& call : kJsHostCalls) AddRow(call.name, BM_V8Script, call.source);
  for (int i = 0; i < kBindingStyleCount; ++i) {
    const std::string style = std::string("v8/style/") + kBindingStyleNames[i] + "/";
    BindingStyle binding = static_cast<BindingStyle>(i);
    AddRow(style + "run", BM_V8Style, binding, static_cast<const char*>(NULL));
    AddRow(style + "other_globals", BM_V8Style, binding, kOtherGlobals);
  }
  // Last: the contexts these rows make would otherwise be the other rows' garbage.
  AddRow("v8/new_state", BM_NewState<V8Scopes, V8NewState, V8StateBytes>);
  AddRow("v8/call_into", BM_CallInto<V8Caller, V8PrepareCallInto, V8CallInto>);
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bool have_lua = ReadLuaScript(&g_lua_source);
  g_js_source = ReadJsScript(&g_js_length);
  bool have_js = g_js_source != NULL;
  if (kLuaOnly) {
    if (!have_lua) {
      fprintf(stderr, "tallyrig-precise: no readable %s in the working folder\n", kLuaScriptName);
      return 1;
    }
    RegisterLuaBenchmarks();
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
      RegisterV8Benchmarks();
    } else {
      fprintf(stderr,
              "tallyrig-precise: no readable %s (not empty) here; the V8 rows are skipped\n",
              kJsScriptName);
    }
    AddRow("native/UpdateGlobals", BM_NativeUpdateGlobals);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ShutdownV8();
  free(g_js_source);
  return 0;
}
