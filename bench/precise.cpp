// tallyrig-precise: what one iteration of each of Tallyrig's benchmarks costs,
// measured by Google Benchmark, beside the pieces each is made of. Reads
// script.lua and script.js from the working folder, as tallyrig does.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host_state.h"
#include "js_bench.h"
#include "js_internal.h"
#include "lua_internal.h"
#include "native_bench.h"

// The name luaL_loadfile gives script.lua's chunk, so messages read the same.
const char kLuaChunkName[] = "@script.lua";
// The plain-globals floor defines these before it runs script.js.
const char kPlainGlobals[] = "var user = \"Ola Brek\"; var x = 0;";
// Runs per handle scope in the V8 rows; see RunV8Script.
constexpr int kV8Batch = 1000;

static std::string g_lua_source;    // script.lua's bytes
static std::string g_skip_message;  // outlives the row it fails
static char* g_js_source = NULL;    // script.js as ReadScriptFile gives it

// One call of a host function from each engine, as a tiny script compiled
// once. Each row's figure includes running a script; the empty rows give
// that cost alone.
struct HostCall {
  const char* name;
  const char* source;
};
const HostCall kLuaHostCalls[] = {
    {"lua/call/GetUsername", "GetUsername()"},
    {"lua/call/SetUsername", "SetUsername(\"Dax Quillane\")"},
    {"lua/call/GetX", "GetX()"},
    {"lua/call/SetX", "SetX(10000000)"},
    {"lua/call/plus", "plus(1, 2)"},
    {"lua/call/print_lua", "print_lua(\"Ola Brek\")"},
};
const HostCall kJsHostCalls[] = {
    {"v8/call/user_get", "user"},   {"v8/call/user_set", "user = \"Dax Quillane\""},
    {"v8/call/x_get", "x"},         {"v8/call/x_set", "x = 10000000"},
    {"v8/call/plus", "plus(1, 2)"}, {"v8/call/print", "print(\"Ola Brek\")"},
};

static bool ReadWholeFile(const char* name, std::string* out) {
  FILE* file = fopen(name, "rb");
  if (file == NULL) return false;
  char buffer[4096];
  size_t n;
  out->clear();
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) out->append(buffer, n);
  bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

// ---- Lua ----

// script.lua as luaL_loadfile reads it: a first line starting with '#' is
// skipped, its newline kept so line numbers stay the same.
static void SkipExecutableLine(std::string* source) {
  if (source->empty() || (*source)[0] != '#') return;
  size_t newline = source->find('\n');
  *source = newline == std::string::npos ? std::string("\n") : source->substr(newline);
}

// A state set up as RunLuaBenchmarkIterations sets up its own.
// NULL, with the benchmark marked as failed, when there is no memory for it.
static lua_State* NewProgramLuaState(benchmark::State& state) {
  lua_State* L = NewLuaHostState();
  if (L == NULL) {
    state.SkipWithError("cannot create the Lua state");
    return NULL;
  }
  strcpy(g_username, kInitialUsername);
  g_x = 0;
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
  lua_close(L);
}

// The same, compiled from bytes in memory: the difference is the file's I/O.
static void BM_LuaFromMemory(benchmark::State& state) {
  lua_State* L = NewProgramLuaState(state);
  if (L == NULL) return;
  const int base = lua_gettop(L);
  for (auto _ : state) {
    int status = luaL_loadbuffer(L, g_lua_source.data(), g_lua_source.size(), kLuaChunkName);
    if (status == 0) status = CallChunk(L);
    if (status != 0) ReportLuaError(L);
    DropResults(state, L, base);
  }
  lua_close(L);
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
    lua_close(L);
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
  lua_close(L);
}

static void BM_LuaPrecompiled(benchmark::State& state) {
  RunCompiledLuaChunk(state, g_lua_source.data(), g_lua_source.size(), kLuaChunkName);
}

static void BM_LuaChunk(benchmark::State& state, const char* source) {
  RunCompiledLuaChunk(state, source, strlen(source), source);
}

// ---- V8 ----

// A context made as RunV8BenchmarkIterations makes its own: plus, print and
// the accessors user and x, name "Ola Brek" and x 0. Needs a handle scope.
static v8::Local<v8::Context> NewProgramContext() {
  CreateGlobalTemplate();
  v8::Local<v8::Context> context = v8::Context::New(g_isolate, nullptr, g_global_template);
  g_global_template.Clear();
  if (context.IsEmpty()) return context;
  g_context.Reset(g_isolate, context);
  strcpy(g_username, kInitialUsername);
  g_x = 0;
  ForgetUserString();
  return context;
}

static bool CompileScript(v8::Local<v8::Context> context, const char* text, const char* name,
                          v8::Local<v8::Script>* script) {
  v8::Local<v8::String> source;
  if (!v8::String::NewFromUtf8(g_isolate, text, v8::NewStringType::kNormal,
                               static_cast<int>(strlen(text)))
           .ToLocal(&source)) {
    return false;
  }
  v8::ScriptOrigin origin(g_isolate, v8::String::NewFromUtf8(g_isolate, name).ToLocalChecked());
  return v8::Script::Compile(context, source, &origin).ToLocal(script);
}

// The engine's floor: the default global object, with user and x plain
// JavaScript variables. Needs a handle scope.
static v8::Local<v8::Context> NewPlainContext() {
  v8::Local<v8::Context> context = v8::Context::New(g_isolate);
  if (context.IsEmpty()) return context;
  v8::Context::Scope context_scope(context);
  v8::Local<v8::Script> globals;
  if (!CompileScript(context, kPlainGlobals, "globals.js", &globals) ||
      globals->Run(context).IsEmpty()) {
    return v8::Local<v8::Context>();
  }
  return context;
}

// Compiles text once in context, then times RunV8Iteration. The program keeps
// every run's result in one handle scope for its 100000 runs; here each batch
// of kV8Batch runs has its own, so that millions of runs keep a bounded number
// of handles alive (every handle is a root the collector scans).
static void RunV8Script(benchmark::State& state, v8::Local<v8::Context> context, const char* text,
                        const char* name) {
  if (context.IsEmpty()) {
    state.SkipWithError("cannot create the V8 context");
    return;
  }
  v8::Context::Scope context_scope(context);
  v8::TryCatch try_catch(g_isolate);
  v8::Local<v8::Script> script;
  if (!CompileScript(context, text, name, &script)) {
    state.SkipWithError("does not compile");
    return;
  }
  while (state.KeepRunningBatch(kV8Batch)) {
    v8::HandleScope batch_scope(g_isolate);
    v8::MaybeLocal<v8::Value> result;
    for (int i = 0; i < kV8Batch; ++i) result = RunV8Iteration(script, context);
    if (result.IsEmpty()) {
      state.SkipWithError("the script threw");
      break;
    }
  }
}

// V8 starts with the first V8 row, not before: in the program Lua runs before
// V8 and its worker threads exist, and so it does here.

// One run of the compiled script.js, as the program times it.
static void BM_V8Run(benchmark::State& state) {
  StartV8();
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);
  RunV8Script(state, NewProgramContext(), g_js_source, kJsScriptName);
}

static void BM_V8PlainGlobals(benchmark::State& state) {
  StartV8();
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);
  RunV8Script(state, NewPlainContext(), g_js_source, kJsScriptName);
}

static void BM_V8Script(benchmark::State& state, const char* source) {
  StartV8();
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);
  RunV8Script(state, NewProgramContext(), source, "call.js");
}

// ---- Native ----

static void BM_NativeUpdateGlobals(benchmark::State& state) {
  strcpy(g_username, kInitialUsername);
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

static void RegisterBenchmarks() {
  AddStatistics(benchmark::RegisterBenchmark("lua/iteration", BM_LuaIteration));
  AddStatistics(benchmark::RegisterBenchmark("lua/from_memory", BM_LuaFromMemory));
  AddStatistics(benchmark::RegisterBenchmark("lua/precompiled", BM_LuaPrecompiled));
  AddStatistics(benchmark::RegisterBenchmark("lua/empty_chunk", BM_LuaChunk, ""));
  for (const HostCall& call : kLuaHostCalls) {
    AddStatistics(benchmark::RegisterBenchmark(call.name, BM_LuaChunk, call.source));
  }
  AddStatistics(benchmark::RegisterBenchmark("v8/run", BM_V8Run));
  AddStatistics(benchmark::RegisterBenchmark("v8/plain_globals", BM_V8PlainGlobals));
  AddStatistics(benchmark::RegisterBenchmark("v8/empty_script", BM_V8Script, ""));
  for (const HostCall& call : kJsHostCalls) {
    AddStatistics(benchmark::RegisterBenchmark(call.name, BM_V8Script, call.source));
  }
  AddStatistics(benchmark::RegisterBenchmark("native/UpdateGlobals", BM_NativeUpdateGlobals));
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_js_source = ReadScriptFile();
  if (!ReadWholeFile(kLuaScriptName, &g_lua_source) || g_js_source == NULL) {
    fprintf(stderr,
            "tallyrig-precise: needs readable %s and %s (not empty) in the working folder\n",
            kLuaScriptName, kJsScriptName);
    free(g_js_source);
    return 1;
  }
  SkipExecutableLine(&g_lua_source);
  RegisterBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ShutdownV8();
  free(g_js_source);
  return 0;
}
