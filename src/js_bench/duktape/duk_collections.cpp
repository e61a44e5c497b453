// Duktape's collections as the latency row logs them (JsWatchCollections).
// Its API has no collection callback and no count, and reference counting
// frees most garbage inside the run that drops the last reference, which is
// no collection. Its mark-and-sweep shows through a sentinel: an object that
// refers to itself, which reference counting never frees, with a finalizer
// that notes the moment a mark-and-sweep found it and leaves a new one for
// the next. Pauses are not told.
#include "duk_internal.h"
#include "js_engine.h"
#include "mono_clock.h"

static GcLog* g_duk_gc_log = nullptr;

// Called protected: the object and the finalizer allocate.
static duk_ret_t DukLeaveSentinel(duk_context* ctx, void*);

static duk_ret_t DukGcSentinel(duk_context* ctx) {
  if (g_duk_gc_log == nullptr) return 0;
  int64_t now = MonotonicNs();
  LogGcPause(g_duk_gc_log, now, now);
  duk_safe_call(ctx, DukLeaveSentinel, nullptr, 0, 1);
  duk_pop(ctx);
  return 0;
}

static duk_ret_t DukLeaveSentinel(duk_context* ctx, void*) {
  duk_push_object(ctx);
  duk_dup_top(ctx);
  duk_put_prop_string(ctx, -2, "self");
  duk_push_c_function(ctx, DukGcSentinel, 1);
  duk_set_finalizer(ctx, -2);
  duk_pop(ctx);
  return 0;
}

bool JsWatchCollections(GcLog* log) {
  log->what = "Duktape tells no pauses: mark-and-sweeps ended, by a finalized sentinel";
  duk_context* ctx = DukOpenContext();
  if (ctx == nullptr) return false;
  g_duk_gc_log = log;
  bool left = duk_safe_call(ctx, DukLeaveSentinel, nullptr, 0, 1) == DUK_EXEC_SUCCESS;
  duk_pop(ctx);
  if (!left) {
    g_duk_gc_log = nullptr;
    return false;
  }
  log->watched = true;
  return true;
}

void JsUnwatchCollections() { g_duk_gc_log = nullptr; }
