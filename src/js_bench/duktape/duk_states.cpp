// Duktape's states side by side (js_engine.h): a heap each, made as the
// program's global is, with the script compiled on its stack. The user
// string's cache goes with the heap that runs.
#include <cstddef>
#include <new>
#include <vector>

#include "duk_internal.h"
#include "js_engine.h"

struct DukState {
  duk_context* ctx;
  DukUserCache user;
};

static std::vector<DukState> g_duk_states;
static size_t g_duk_running = SIZE_MAX;  // whose user cache is in place

bool JsAddState(const char* text, size_t length, const char* name) {
  if (g_duk_states.size() == g_duk_states.capacity()) {
    size_t more = g_duk_states.empty() ? 16 : g_duk_states.size() * 2;
    try {
      g_duk_states.reserve(more);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  duk_context* ctx = NewDukHeap(DukHeapsCap(), true);
  if (ctx == nullptr) return false;
  if (CompileDukScript(ctx, text, length, name) != 0) {  // [ error ]
    DestroyDukHeap(ctx);
    return false;
  }
  duk_push_undefined(ctx);  // [ compiled undefined ]
  g_duk_states.push_back(DukState{ctx, DukUserCache()});
  return true;
}

bool JsRunState(size_t i) {
  if (g_duk_running != i) {
    if (g_duk_running < g_duk_states.size()) {
      g_duk_states[g_duk_running].user = TakeDukUserCache();
    } else {
      ReleaseDukBindings();  // the open global's, which makes it anew
    }
    PutDukUserCache(g_duk_states[i].user);
    g_duk_running = i;
  }
  duk_context* ctx = g_duk_states[i].ctx;
  if (DukCountOf(ctx)->exhausted) return false;
  return RunDukIteration(ctx) == DUK_EXEC_SUCCESS;
}

void JsDropStates() {
  for (const DukState& state : g_duk_states) DestroyDukHeap(state.ctx);
  g_duk_states.clear();
  g_duk_states.shrink_to_fit();
  g_duk_running = SIZE_MAX;
  ReleaseDukBindings();
}

size_t JsEngineBytes() {
  size_t bytes = 0;
  for (const DukState& state : g_duk_states) bytes += DukCountOf(state.ctx)->used;
  duk_context* open = DukOpenContext();
  if (open != nullptr) bytes += DukCountOf(open)->used;
  return bytes;
}
