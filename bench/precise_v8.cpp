// tallyrig-precise's V8 rows: the rows of js_rows.h and engine_rows.h on the
// program's V8 code, and the binding styles of user and x.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "host_state.h"
#include "js_bench.h"
#include "js_internal.h"
#include "js_rows.h"

const char kJsEngineRows[] = "v8";

// What the binding styles' other_globals rows run: a script that touches only
// globals other than user and x, so that the price a style puts on the rest of
// a script shows.
const char kOtherGlobals[] =
    "v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1;\n"
    "plus; plus; plus; plus; plus; plus; plus; plus; plus; plus;";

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

// V8 starts with the first V8 row, not before: in the program Lua runs before
// V8 and its worker threads exist, and so it does here.
struct V8Started {
  V8Started() { StartV8(); }
};

// V8 started, its isolate entered, a handle scope: members made in this order.
struct V8Scopes {
  V8Started started;
  v8::Isolate::Scope isolate_scope{g_isolate};
  v8::HandleScope handle_scope{g_isolate};
};

struct V8Js {
  struct Globals {
    bool plain;
    BindingStyle style;
  };
  static constexpr Globals kProgram{false, BindingStyle::kAccessor};
  static constexpr Globals kPlain{true, BindingStyle::kAccessor};

  struct Row {
    V8Scopes scopes;
    v8::TryCatch try_catch{g_isolate};
    HeapExhaustion heap{g_isolate};
    v8::Local<v8::Context> context;  // entered while the row runs
    CompiledScript script;
    ~Row() {
      if (!context.IsEmpty()) context->Exit();
    }
  };

  static bool Open(Row* row, Globals globals, std::string* why) {
    row->context = globals.plain ? NewPlainContext() : NewProgramContext(globals.style);
    if (row->context.IsEmpty()) {
      *why = "cannot create the V8 context";
      return false;
    }
    row->context->Enter();
    return true;
  }

  static bool Compile(Row* row, const char* text, size_t length, const char* name,
                      std::string* why) {
    if (!CompileText(row->context, text, length, name, &row->script)) {
      v8::Local<v8::String> message;
      why->clear();
      if (!row->try_catch.Exception().IsEmpty() &&
          row->try_catch.Exception()->ToString(row->context).ToLocal(&message)) {
        *why = OneByteText(g_isolate, message);
      }
      return false;
    }
    ForgetExternalRefusal();
    return true;
  }

  // The program's loop: each run in a handle scope of its own.
  static int RunBatch(Row* row, int runs, int64_t* threw) {
    return RunV8Discarding(&row->script, row->context, row->heap, runs, threw);
  }

  static bool Stopped(Row* row) { return row->heap.exhausted || ExternalRefusalStands(); }

  static const char* StopText(Row* row) {
    return row->heap.exhausted ? kJsHeapStopRow : kExternalMemoryStop;
  }
};

// script.js, or the other-globals script when source is NULL, with user and
// x bound in the given style.
static void BM_V8Style(benchmark::State& state, BindingStyle style, const char* source) {
  V8Js::Globals globals{false, style};
  if (source == NULL) {
    RunJsRow<V8Js>(state, globals, g_js_source, g_js_length, kJsScriptName);
  } else {
    RunJsRow<V8Js>(state, globals, source, strlen(source), "other_globals.js");
  }
}

// ---- A fresh state, and a call into the script (engine_rows.h) ----

// A new context from the program's constructor in the one isolate.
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

void RegisterJsEngineRows() {
  AddJsRows<V8Js>(kJsEngineRows);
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

void ShutdownJsEngineRows() { ShutdownV8(); }
