// SpiderMonkey behind the engine interface (js_engine.h).
#include <cstring>
#include <string>

#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/PropertyAndElement.h>
#include <js/RootingAPI.h>
#include <js/ValueArray.h>

#include "host_state.h"
#include "run_watchdog.h"
#include "js_engine.h"
#include "mono_clock.h"
#include "sm_internal.h"

const char kJsEngineName[] = "SpiderMonkey";
const char kJsEngineRows[] = "spidermonkey";

// What the open global holds between the interface's calls; the global
// itself stays rooted by NewRunSmGlobal.
static bool g_open = false;
static JS::Realm* g_outer_realm = nullptr;  // entered before the global's
static JS::PersistentRootedScript* g_script = nullptr;
static JS::PersistentRootedValue* g_result = nullptr;  // the last run's
static JS::PersistentRootedValue* g_callee = nullptr;  // call_into's f
// Whether the last run returned; when not, its exception (or a failed
// compile's) is still pending.
static bool g_ok = true;

size_t JsEngineRoom() { return SmRoom(); }

bool StartJsEngine(const JsLimits& limits) {
  StartSpiderMonkey(limits.heap_bytes, limits.external_bytes, limits.no_jit, limits.predictable);
  if (g_sm_context == nullptr) return false;
  if (g_script == nullptr) {
    g_script = new JS::PersistentRootedScript(g_sm_context);
    g_result = new JS::PersistentRootedValue(g_sm_context);
    g_callee = new JS::PersistentRootedValue(g_sm_context);
  }
  return true;
}

void ShutdownJsEngine() {
  JsCloseGlobal();
  delete g_script;
  delete g_result;
  delete g_callee;
  g_script = nullptr;
  g_result = nullptr;
  g_callee = nullptr;
  ShutdownSpiderMonkey();
}

void JsInterruptRun() {
  if (g_sm_context != nullptr) InterruptSmRun();
}

bool JsOpenGlobal(JsGlobals globals) {
  JsCloseGlobal();
  JSContext* cx = g_sm_context;
  bool plain = globals == JsGlobals::kPlain;
  JS::RootedObject global(cx, NewRunSmGlobal(cx, plain));
  if (global == nullptr) return false;
  g_outer_realm = JS::EnterRealm(cx, global);
  g_open = true;
  g_ok = true;
  ArmSmStops();
  if (!plain) {
    ResetHostState();
    return true;
  }
  int64_t threw = 0;
  return JsCompileScript(kPlainGlobals, strlen(kPlainGlobals), "globals.js") &&
         JsRunScript(1, &threw) == 1 && threw == 0;
}

void JsCloseGlobal() {
  if (!g_open) return;
  JSContext* cx = g_sm_context;
  g_script->set(nullptr);
  g_result->setUndefined();
  g_callee->setUndefined();
  DropSmJobs();
  JS_ClearPendingException(cx);
  // What the script dropped goes now, so that the cap's last failures do not
  // reach later runs.
  if (SmRunsStopped()) EndSmStop(cx);
  JS::LeaveRealm(cx, g_outer_realm);
  g_outer_realm = nullptr;
  g_open = false;
}

bool JsCompileScript(const char* text, size_t length, const char* name) {
  JSContext* cx = g_sm_context;
  JS_ClearPendingException(cx);
  g_script->set(CompileSmScript(cx, text, length, name));
  g_ok = *g_script != nullptr;
  g_result->setUndefined();
  return g_ok;
}

bool JsJitOff() { return SmJitOff(); }

const bool kJsRunsStoppable = true;

// The program's loop (Arm and Disarm NoRunArm), or the stoppable rows' with
// the run watchdog armed around each run.
template <void (*Arm)(), void (*Disarm)()>
static int RunScript(int runs, int64_t* threw) {
  JSContext* cx = g_sm_context;
  JS::HandleScript script = *g_script;
  JS::MutableHandleValue result(g_result);
  int made = 0;
  for (; made < runs && !SmRunsStopped(); ++made) {
    Arm();
    RunSmIteration(cx, script, result, &g_ok);
    Disarm();
    if (!g_ok) ++*threw;
  }
  return made;
}

int JsRunScript(int runs, int64_t* threw) { return RunScript<NoRunArm, NoRunArm>(runs, threw); }

int JsRunScriptStoppable(int runs, int64_t* threw) {
  return RunScript<ArmRunWatchdog, DisarmRunWatchdog>(runs, threw);
}

JsStop JsRunsStopped() {
  NameSmMemoryStop(g_sm_context);
  // A full heap first: memory outside it may be out of room for the same
  // reason.
  if (g_sm_heap_full.load(std::memory_order_relaxed)) return JsStop::kHeapFull;
  if (g_sm_external_full.load(std::memory_order_relaxed)) return JsStop::kExternalFull;
  return JsStop::kNone;
}

// value as one-byte text; a conversion that throws leaves nothing pending.
static JsText TextOf(JSContext* cx, JS::HandleValue value, std::string* text) {
  JS::RootedString string(cx, JS::ToString(cx, value));
  if (string == nullptr || !SmOneByteText(cx, string, text)) {
    JS_ClearPendingException(cx);
    return JsText::kUnconvertible;
  }
  return JsText::kText;
}

JsText JsLastResult(std::string* text) {
  if (!g_ok) return JsText::kThrew;
  if (g_result->isUndefined()) return JsText::kNone;
  return TextOf(g_sm_context, *g_result, text);
}

// The pending exception; a run ended by the interrupt callback has none.
JsText JsLastException(std::string* text) {
  JSContext* cx = g_sm_context;
  JS::RootedValue exception(cx);
  if (!JS_GetPendingException(cx, &exception)) return JsText::kNone;
  JS_ClearPendingException(cx);
  JsText got = TextOf(cx, exception, text);
  // Asked again, the same answer.
  JS_SetPendingException(cx, exception);
  return got;
}

// ---- tallyrig-precise's new_state and call_into ----

// A new global from the program's constructor (the standard classes, plus,
// print and the accessors user and x) in the one context, let go at once and
// collected whenever SpiderMonkey collects.
bool JsNewState() {
  JSContext* cx = g_sm_context;
  JS::RootedObject global(cx, NewSmGlobal(cx));
  if (global == nullptr) {
    JS_ClearPendingException(cx);
    return false;
  }
  return true;
}

// The growth of the collector's heap (JSGC_BYTES, its own count) by one
// fresh global, each count taken after a full collection.
size_t JsStateBytes() {
  JSContext* cx = g_sm_context;
  JS_GC(cx);
  size_t before = JS_GetGCParameter(cx, JSGC_BYTES);
  JS::RootedObject global(cx, NewSmGlobal(cx));
  if (global == nullptr) {
    JS_ClearPendingException(cx);
    return 0;
  }
  JS_GC(cx);
  size_t after = JS_GetGCParameter(cx, JSGC_BYTES);
  return after > before ? after - before : 0;
}

// The pending exception's text into *why, after what.
static void TakeException(const char* what, std::string* why) {
  std::string text;
  if (JsLastException(&text) != JsText::kText) text.clear();
  JS_ClearPendingException(g_sm_context);
  *why = std::string(what) + text;
}

bool JsPrepareCallInto(const char* source, std::string* why) {
  JSContext* cx = g_sm_context;
  int64_t threw = 0;
  if (!JsCompileScript(source, strlen(source), "call_into.js") || JsRunScript(1, &threw) != 1 ||
      threw != 0) {
    TakeException("the script defines no function f: ", why);
    return false;
  }
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  if (!JS_GetProperty(cx, global, "f", g_callee) || !g_callee->isObject() ||
      !JS_ObjectIsFunction(&g_callee->toObject())) {
    JS_ClearPendingException(cx);
    *why = "the script defines no function f";
    return false;
  }
  return true;
}

// f(a) through JS::Call, which returns false with the exception pending
// when f throws.
bool JsCallInto(int32_t a, int32_t* result, std::string* why) {
  JSContext* cx = g_sm_context;
  JS::RootedValueArray<1> argv(cx);
  argv[0].setInt32(a);
  JS::RootedValue value(cx);
  bool ok = JS::Call(cx, JS::UndefinedHandleValue, *g_callee, argv, &value);
  // Its promise jobs run as the call returns, as on V8.
  if (g_sm_after_run.load(std::memory_order_relaxed)) RunSmJobs(cx, &ok);
  if (!ok) {
    TakeException("f threw: ", why);
    return false;
  }
  if (!value.isInt32()) {
    *why = "f returned no 32-bit integer";
    return false;
  }
  *result = value.toInt32();
  return true;
}

// ---- tallyrig-precise's latency row ----

// JsRunScript's loop with a clock reading after each run.
int JsRunScriptStamped(int runs, int64_t* threw, int64_t* stamps) {
  g_next_stamp = stamps;
  return RunScript<NoRunArm, StampRun>(runs, threw);
}
