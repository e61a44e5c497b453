// SpiderMonkey's states side by side (js_engine.h): a global each from the
// program's constructor, a realm of its own in the one context, with the
// script compiled in it, both rooted until JsDropStates.
#include <cstddef>
#include <memory>
#include <vector>

#include <js/GCAPI.h>
#include <js/RootingAPI.h>

#include "js_engine.h"
#include "sm_internal.h"

struct SmState {
  explicit SmState(JSContext* cx) : global(cx), script(cx) {}
  JS::PersistentRootedObject global;
  JS::PersistentRootedScript script;
};

static std::vector<std::unique_ptr<SmState>> g_sm_states;

bool JsAddState(const char* text, size_t length, const char* name) {
  JSContext* cx = g_sm_context;
  std::unique_ptr<SmState> state(new SmState(cx));
  state->global = NewSmGlobal(cx);
  if (state->global == nullptr) {
    JS_ClearPendingException(cx);
    return false;
  }
  JSAutoRealm realm(cx, state->global);
  state->script = CompileSmScript(cx, text, length, name);
  if (state->script == nullptr) {
    JS_ClearPendingException(cx);
    return false;
  }
  g_sm_states.push_back(std::move(state));
  return true;
}

bool JsRunState(size_t i) {
  JSContext* cx = g_sm_context;
  SmState& state = *g_sm_states[i];
  JSAutoRealm realm(cx, state.global);
  JS::RootedValue result(cx);
  bool ok = true;
  RunSmIteration(cx, state.script, &result, &ok);
  if (!ok) JS_ClearPendingException(cx);
  return ok;
}

void JsDropStates() { g_sm_states.clear(); }

size_t JsEngineBytes() {
  JSContext* cx = g_sm_context;
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
  return JS_GetGCParameter(cx, JSGC_BYTES);
}
