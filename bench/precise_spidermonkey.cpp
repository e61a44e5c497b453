// tallyrig-precise-spidermonkey's rows: those of js_rows.h and engine_rows.h
// on the program's SpiderMonkey code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <jsapi.h>

#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/PropertyAndElement.h>
#include <js/RootingAPI.h>
#include <js/ValueArray.h>

#include "engine_rows.h"
#include "host_state.h"
#include "js_lines.h"
#include "js_rows.h"
#include "sm_bench.h"
#include "sm_internal.h"

const char kJsEngineRows[] = "spidermonkey";

// SpiderMonkey started (once per process), its context at hand; cx is
// nullptr when it could not start.
struct SmStarted {
  SmStarted() {
    StartSpiderMonkey();
    cx = g_sm_context;
  }
  JSContext* cx;
};

// The pending exception's text into *why, and the exception cleared.
static void TakeException(JSContext* cx, std::string* why) {
  JS::RootedValue exception(cx);
  why->clear();
  if (JS_GetPendingException(cx, &exception)) {
    JS_ClearPendingException(cx);
    JS::RootedString text(cx, JS::ToString(cx, exception));
    if (text == nullptr || !OneByteText(cx, text, why)) why->clear();
  }
  JS_ClearPendingException(cx);
}

struct SmJs {
  enum class Globals { kProgram, kPlain };
  static constexpr Globals kProgram = Globals::kProgram;
  static constexpr Globals kPlain = Globals::kPlain;

  struct Row {
    SmStarted started;
    JS::PersistentRootedObject global;
    JS::PersistentRootedScript script;
    JS::PersistentRootedValue result;  // the last run's, as in the program
    bool ok = true;
    std::optional<JSAutoRealm> realm;  // the global's, while the row runs
    ~Row() {
      if (started.cx == nullptr) return;
      realm.reset();
      if (SpiderMonkeyRunsStopped()) EndSpiderMonkeyStop(started.cx);
      JS_ClearPendingException(started.cx);
    }
  };

  static bool Open(Row* row, Globals globals, std::string* why) {
    JSContext* cx = row->started.cx;
    if (cx == nullptr) {
      *why = "cannot start SpiderMonkey";
      return false;
    }
    row->global.init(cx, globals == kProgram ? NewProgramSpiderMonkeyGlobal(cx)
                                             : NewPlainSpiderMonkeyGlobal(cx));
    row->script.init(cx);
    row->result.init(cx);
    if (row->global == nullptr) {
      JS_ClearPendingException(cx);
      *why = "cannot create the SpiderMonkey global";
      return false;
    }
    row->realm.emplace(cx, row->global);
    ArmSpiderMonkeyStops();
    if (globals == kProgram) {
      ResetHostState();
      return true;
    }
    JS::RootedScript plain(
        cx, CompileSpiderMonkeyScript(cx, kPlainGlobals, strlen(kPlainGlobals), "globals.js"));
    if (plain == nullptr || !JS_ExecuteScript(cx, plain)) {
      TakeException(cx, why);
      *why = "cannot define the plain globals: " + *why;
      return false;
    }
    return true;
  }

  static bool Compile(Row* row, const char* text, size_t length, const char* name,
                      std::string* why) {
    JSContext* cx = row->started.cx;
    row->script = CompileSpiderMonkeyScript(cx, text, length, name);
    if (row->script == nullptr) {
      TakeException(cx, why);
      return false;
    }
    return true;
  }

  static bool Run(Row* row) {
    RunSpiderMonkeyIteration(row->started.cx, row->script, &row->result, &row->ok);
    return row->ok;
  }

  static int RunBatch(Row* row, int runs, int64_t* threw) {
    return RunEach<SmJs>(row, runs, threw);
  }

  static bool Stopped(Row*) { return SpiderMonkeyRunsStopped(); }

  static const char* StopText(Row*) {
    return g_sm_heap_full.load(std::memory_order_relaxed) ? kJsHeapStopRow : kExternalMemoryStop;
  }
};

// ---- A fresh state, and a call into the script (engine_rows.h) ----

// A new global from the program's constructor (NewSpiderMonkeyGlobal: the
// standard classes, plus, print and the accessors user and x) in the one
// context, let go at once and collected whenever SpiderMonkey collects.
static bool SmNewState(SmStarted* started) {
  JSContext* cx = started->cx;
  if (cx == nullptr) return false;
  JS::RootedObject global(cx, NewSpiderMonkeyGlobal(cx));
  if (global == nullptr) {
    JS_ClearPendingException(cx);
    return false;
  }
  return true;
}

// The growth of the collector's heap (JSGC_BYTES, its own count) by one
// fresh global, each count taken after a full collection.
static size_t SmStateBytes(SmStarted* started) {
  JSContext* cx = started->cx;
  if (cx == nullptr) return 0;
  JS_GC(cx);
  size_t before = JS_GetGCParameter(cx, JSGC_BYTES);
  JS::RootedObject global(cx, NewSpiderMonkeyGlobal(cx));
  if (global == nullptr) {
    JS_ClearPendingException(cx);
    return 0;
  }
  JS_GC(cx);
  size_t after = JS_GetGCParameter(cx, JSGC_BYTES);
  return after > before ? after - before : 0;
}

struct SmCaller {
  SmStarted started;
  JS::PersistentRootedObject global;
  JS::PersistentRootedValue f;
  std::optional<JSAutoRealm> realm;
  ~SmCaller() { realm.reset(); }
};

static bool SmPrepareCallInto(SmCaller* caller, std::string* why) {
  JSContext* cx = caller->started.cx;
  if (cx == nullptr) {
    *why = "cannot start SpiderMonkey";
    return false;
  }
  caller->global.init(cx, NewProgramSpiderMonkeyGlobal(cx));
  caller->f.init(cx);
  if (caller->global == nullptr) {
    *why = "cannot create the SpiderMonkey global";
    return false;
  }
  caller->realm.emplace(cx, caller->global);
  ResetHostState();
  JS::RootedScript script(
      cx, CompileSpiderMonkeyScript(cx, kCallIntoJs, strlen(kCallIntoJs), "call_into.js"));
  if (script == nullptr || !JS_ExecuteScript(cx, script) ||
      !JS_GetProperty(cx, caller->global, "f", &caller->f) || !caller->f.isObject() ||
      !JS_ObjectIsFunction(&caller->f.toObject())) {
    JS_ClearPendingException(cx);
    *why = "the script defines no function f";
    return false;
  }
  return true;
}

// f(a) through JS::Call, which returns false with the exception pending
// when f throws.
static bool SmCallInto(SmCaller* caller, int32_t a, int32_t* result, std::string* why) {
  JSContext* cx = caller->started.cx;
  JS::RootedValueArray<1> argv(cx);
  argv[0].setInt32(a);
  JS::RootedValue value(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, caller->f, argv, &value)) {
    TakeException(cx, why);
    *why = "f threw: " + *why;
    return false;
  }
  if (!value.isInt32()) {
    *why = "f returned no 32-bit integer";
    return false;
  }
  *result = value.toInt32();
  return true;
}

void RegisterJsEngineRows() {
  AddJsRows<SmJs>(kJsEngineRows);
  AddRow("spidermonkey/new_state", BM_NewState<SmStarted, SmNewState, SmStateBytes>);
  AddRow("spidermonkey/call_into", BM_CallInto<SmCaller, SmPrepareCallInto, SmCallInto>);
}

void ShutdownJsEngineRows() { ShutdownSpiderMonkey(); }
