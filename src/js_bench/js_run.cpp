#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libplatform/libplatform.h>

#include "host_state.h"
#include "js_bench.h"
#include "js_internal.h"
#include "report.h"

const char kJsScriptName[] = "script.js";

v8::Isolate* g_isolate = nullptr;
v8::Global<v8::Context> g_context;

static std::unique_ptr<v8::Platform> g_platform;
static v8::ArrayBuffer::Allocator* g_allocator = nullptr;

// Heap exhaustion. By default V8 aborts the process when a script fills its
// heap; instead the running script is terminated, the heap is given room to
// unwind, and every later run of the benchmark is stopped as it starts (the
// exhausted heap is still held by the context's globals, so a further run
// would only fill it again). The loop still counts all its iterations.
// Termination waits for the running operation to return, and one operation
// (filling a huge array, say) may allocate a lot on the way, so room is
// granted in steps of half the initial limit, up to three times that limit
// more than the heap had when it first filled. Past that V8 aborts after all:
// it has no way back from a failed allocation.
constexpr size_t kHeapGrowthFactor = 3;
static bool g_heap_exhausted = false;
static size_t g_heap_cap = 0;

static void JsStopRun(v8::Isolate* isolate) { isolate->TerminateExecution(); }

static size_t JsNearHeapLimit(void*, size_t current_heap_limit, size_t initial_heap_limit) {
  g_isolate->TerminateExecution();
  if (!g_heap_exhausted) {
    g_heap_exhausted = true;
    g_heap_cap = current_heap_limit + kHeapGrowthFactor * initial_heap_limit;
    g_isolate->AddBeforeCallEnteredCallback(JsStopRun);
  }
  // V8 asks once per failed allocation, so the room must cover what the heap
  // already holds past its limit (a large object allocated regardless).
  v8::HeapStatistics stats;
  g_isolate->GetHeapStatistics(&stats);
  size_t step = initial_heap_limit / 2;
  size_t limit = std::max(current_heap_limit, stats.used_heap_size()) + step;
  return limit > g_heap_cap ? current_heap_limit : limit;
}

// After a failed run: later runs in this process (tests, fuzzing) start anew.
static void EndHeapExhaustion(v8::Isolate* isolate) {
  if (!g_heap_exhausted) return;
  isolate->RemoveBeforeCallEnteredCallback(JsStopRun);
  isolate->CancelTerminateExecution();
  g_heap_exhausted = false;
}

void StartV8(size_t heap_limit_bytes) {
  if (g_isolate != nullptr) return;
  g_platform = v8::platform::NewDefaultPlatform();
  v8::V8::InitializePlatform(g_platform.get());
  v8::V8::Initialize();
  g_allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = g_allocator;
  if (heap_limit_bytes != 0) params.constraints.ConfigureDefaultsFromHeapSize(0, heap_limit_bytes);
  g_isolate = v8::Isolate::New(params);
  g_isolate->AddNearHeapLimitCallback(JsNearHeapLimit, nullptr);
  // Once the heap is mostly free again, the limits granted above are taken back.
  g_isolate->AutomaticallyRestoreInitialHeapLimit(0.5);
}

void ShutdownV8() {
  if (g_isolate == nullptr) return;
  ForgetUserString();
  g_context.Reset();
  g_isolate->Dispose();
  g_isolate = nullptr;
  v8::V8::Dispose();
  v8::V8::DisposePlatform();
  g_platform.reset();
  delete g_allocator;
  g_allocator = nullptr;
}

char* ReadScriptFile() {
  struct stat st;
  if (stat(kJsScriptName, &st) != 0) return NULL;
  FILE* file = fopen(kJsScriptName, "r");
  if (file == NULL) return NULL;
  size_t size = static_cast<size_t>(st.st_size);
  char* buffer = static_cast<char*>(malloc(size + 1));
  if (buffer == NULL) {
    fclose(file);
    return NULL;
  }
  // A folder opens but reads nothing, and so counts as empty.
  size_t read = fread(buffer, 1, size, file);
  buffer[read] = '\0';
  fclose(file);
  if (read == 0) {
    free(buffer);
    return NULL;
  }
  return buffer;
}

// The exception of a failed compile or run, as the last line of the run.
static void PrintException(v8::Isolate* isolate, v8::Local<v8::Context> context,
                           const v8::TryCatch& try_catch) {
  if (g_heap_exhausted) {
    printf("%s\n", "Error: JavaScript heap out of memory; the remaining runs were stopped");
    return;
  }
  v8::Local<v8::String> text;
  if (try_catch.Exception().IsEmpty() || !try_catch.Exception()->ToString(context).ToLocal(&text)) {
    printf("%s\n", "(exception cannot be converted to a string)");
    return;
  }
  printf("%s\n", OneByteText(isolate, text).c_str());
}

// Whether the script declares top-level let, const or class names. V8 10.2
// gives such a script a context of its own on its first run and stores it in
// the compiled script, which a second run then reads as the global context and
// crashes on. The answer comes from V8 itself: in a scratch context the script
// runs twice, each run stopped before its first statement; only a script with
// such names fails the second time, on their redeclaration. None of the
// script's code runs.
static bool DeclaresLexicalNames(v8::Isolate* isolate, v8::Local<v8::String> source,
                                 const v8::ScriptOrigin& origin) {
  v8::HandleScope handle_scope(isolate);
  v8::Local<v8::Context> scratch = v8::Context::New(isolate);
  if (scratch.IsEmpty()) return true;  // the safe answer
  v8::Context::Scope context_scope(scratch);
  bool redeclared = false;
  for (int i = 0; i < 2; ++i) {
    v8::TryCatch try_catch(isolate);
    v8::ScriptOrigin scratch_origin = origin;
    v8::Local<v8::Script> script;
    if (!v8::Script::Compile(scratch, source, &scratch_origin).ToLocal(&script)) break;
    isolate->TerminateExecution();
    if (script->Run(scratch).IsEmpty()) {
      // stopped, or failed before its first statement
    }
    redeclared = try_catch.HasCaught() && !try_catch.HasTerminated();
    isolate->CancelTerminateExecution();
  }
  return redeclared;
}

bool ExecuteScript(v8::Local<v8::String> source, v8::Local<v8::String> name, int iterations) {
  v8::Isolate* isolate = g_isolate;
  v8::HandleScope handle_scope(isolate);
  v8::Local<v8::Context> context = g_context.Get(isolate);
  v8::Context::Scope context_scope(context);
  v8::TryCatch try_catch(isolate);

  v8::ScriptOrigin origin(isolate, name);
  v8::Local<v8::Script> script;
  if (!v8::Script::Compile(context, source, &origin).ToLocal(&script)) {
    PrintException(isolate, context, try_catch);
    EndHeapExhaustion(isolate);
    return false;
  }

  // A script with top-level lexical names runs the compiled script once; every
  // later run takes a fresh binding of the same compiled code, which throws
  // the redeclaration SyntaxError that the language asks for, before its
  // first statement. Other scripts run the one compiled script every time.
  bool rebind = DeclaresLexicalNames(isolate, source, origin);
  v8::Local<v8::UnboundScript> unbound = script->GetUnboundScript();

  // Every result stays in this function's handle scope until it returns.
  v8::MaybeLocal<v8::Value> result;
  boost::posix_time::ptime start = TakeTime();
  if (!rebind) {
    for (int i = 0; i < iterations; ++i) result = RunV8Iteration(script, context);
  } else if (iterations > 0) {
    result = RunV8Iteration(script, context);
    for (int i = 1; i < iterations; ++i)
      result = RunV8Iteration(unbound->BindToCurrentContext(), context);
  }
  boost::posix_time::ptime end = TakeTime();
  ReportElapsed("V8 total execution time:", start, end);

  bool ok = !result.IsEmpty();
  if (!ok) {
    PrintException(isolate, context, try_catch);
  } else {
    v8::Local<v8::Value> value = result.ToLocalChecked();
    if (!value->IsUndefined()) {
      v8::Local<v8::String> text;
      if (value->ToString(context).ToLocal(&text)) {
        printf("script result [%s]\n", OneByteText(isolate, text).c_str());
      } else {
        printf("%s\n", "script result cannot be converted to a string");
      }
    }
  }
  EndHeapExhaustion(isolate);
  return ok;
}

void RunV8BenchmarkIterations(int iterations) {
  StartV8();
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);

  char* buffer = ReadScriptFile();
  size_t length = buffer == NULL ? 0 : strlen(buffer);
  v8::Local<v8::String> source;
  // A text beyond V8's longest string cannot be compiled either.
  if (buffer == NULL || length > static_cast<size_t>(v8::String::kMaxLength) ||
      !v8::String::NewFromUtf8(g_isolate, buffer, v8::NewStringType::kNormal,
                               static_cast<int>(length))
           .ToLocal(&source)) {
    printf("Unable to execute script.js");
    free(buffer);
    return;
  }
  v8::Local<v8::String> name = v8::String::NewFromUtf8(g_isolate, kJsScriptName).ToLocalChecked();

  CreateGlobalTemplate();
  v8::Local<v8::Context> context = v8::Context::New(g_isolate, nullptr, g_global_template);
  g_global_template.Clear();
  if (context.IsEmpty()) {
    printf("Unable to execute script.js");
    free(buffer);
    return;
  }
  g_context.Reset(g_isolate, context);

  strcpy(g_username, kInitialUsername);
  g_x = 0;
  ForgetUserString();

  ExecuteScript(source, name, iterations);
  free(buffer);
}

void RunV8Benchmark() { RunV8BenchmarkIterations(kIterations); }
