// V8's states side by side (js_engine.h): a context each from the
// program's constructor, in the one isolate, with the script compiled in it.
#include <cstddef>
#include <memory>
#include <vector>

#include "js_engine.h"
#include "v8_internal.h"

struct V8State {
  v8::Global<v8::Context> context;
  v8::Global<v8::Script> script;
  v8::Global<v8::UnboundScript> unbound;
  bool rebind = false;
  bool ran = false;
};

static std::vector<std::unique_ptr<V8State>> g_v8_states;

// V8 ends the process when its collections stop freeing enough near its
// heap's limit (a fatal out-of-memory error; seen at two thirds of the
// limit with each state holding a megabyte): a state is refused once the
// heap holds half its limit after a full collection.
static bool V8HasRoom() {
  v8::HeapStatistics stats;
  g_isolate->GetHeapStatistics(&stats);
  if (stats.used_heap_size() < stats.heap_size_limit() / 2) return true;
  g_isolate->LowMemoryNotification();
  g_isolate->GetHeapStatistics(&stats);
  return stats.used_heap_size() < stats.heap_size_limit() / 2;
}

bool JsAddState(const char* text, size_t length, const char* name) {
  if (!V8HasRoom()) return false;
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context;
  if (!NewBenchmarkContext(g_isolate).ToLocal(&context)) return false;
  v8::Context::Scope entered(context);
  v8::TryCatch try_catch(g_isolate);
  v8::Local<v8::String> source;
  CompiledScript compiled;
  if (!NewSourceString(g_isolate, text, length).ToLocal(&source) ||
      !CompileScript(g_isolate, context, source,
                     v8::String::NewFromUtf8(g_isolate, name).ToLocalChecked(), &compiled)) {
    return false;
  }
  std::unique_ptr<V8State> state(new V8State);
  state->context.Reset(g_isolate, context);
  state->script.Reset(g_isolate, compiled.script);
  state->unbound.Reset(g_isolate, compiled.unbound);
  state->rebind = compiled.rebind;
  g_v8_states.push_back(std::move(state));
  return true;
}

bool JsRunState(size_t i) {
  V8State& state = *g_v8_states[i];
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = state.context.Get(g_isolate);
  v8::Context::Scope entered(context);
  v8::TryCatch try_catch(g_isolate);
  CompiledScript compiled;
  compiled.script = state.script.Get(g_isolate);
  compiled.unbound = state.unbound.Get(g_isolate);
  compiled.rebind = state.rebind;
  compiled.ran = state.ran;
  bool ok = !RunV8Iteration(&compiled, context).IsEmpty();
  state.ran = compiled.ran;
  return ok;
}

void JsDropStates() { g_v8_states.clear(); }

size_t JsEngineBytes() {
  g_isolate->LowMemoryNotification();
  g_isolate->LowMemoryNotification();
  v8::HeapStatistics stats;
  g_isolate->GetHeapStatistics(&stats);
  return stats.used_heap_size();
}
