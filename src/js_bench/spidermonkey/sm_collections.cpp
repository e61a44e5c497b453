// SpiderMonkey's collections as the latency row logs them
// (JsWatchCollections): each slice of a major collection (an incremental
// one's slices are pauses of their own) and each nursery collection, by
// the slice and nursery callbacks; the callbacks that were set before are
// called on. A nursery collection inside a slice is part of that slice.
// The GC callback sm_run.cpp sets for its heap stop is another one and
// stays as it is.
#include <js/GCAPI.h>

#include "js_engine.h"
#include "mono_clock.h"
#include "sm_internal.h"

static GcLog* g_sm_gc_log = nullptr;
static JS::GCSliceCallback g_sm_next_slice = nullptr;
static JS::GCNurseryCollectionCallback g_sm_next_nursery = nullptr;
static bool g_sm_in_slice = false;
static bool g_sm_in_nursery = false;
static int64_t g_sm_slice_start = 0;
static int64_t g_sm_nursery_start = 0;

static void SmGcSlice(JSContext* cx, JS::GCProgress progress, const JS::GCDescription& desc) {
  if (progress == JS::GC_SLICE_BEGIN) {
    g_sm_in_slice = true;
    g_sm_slice_start = MonotonicNs();
  } else if (progress == JS::GC_SLICE_END && g_sm_in_slice) {
    g_sm_in_slice = false;
    if (g_sm_gc_log != nullptr) LogGcPause(g_sm_gc_log, g_sm_slice_start, MonotonicNs());
  }
  if (g_sm_next_slice != nullptr) g_sm_next_slice(cx, progress, desc);
}

static void SmGcNursery(JSContext* cx, JS::GCNurseryProgress progress, JS::GCReason reason) {
  if (!g_sm_in_slice) {
    if (progress == JS::GCNurseryProgress::GC_NURSERY_COLLECTION_START) {
      g_sm_in_nursery = true;
      g_sm_nursery_start = MonotonicNs();
    } else if (g_sm_in_nursery) {
      g_sm_in_nursery = false;
      if (g_sm_gc_log != nullptr) LogGcPause(g_sm_gc_log, g_sm_nursery_start, MonotonicNs());
    }
  }
  if (g_sm_next_nursery != nullptr) g_sm_next_nursery(cx, progress, reason);
}

bool JsWatchCollections(GcLog* log) {
  log->what = "SpiderMonkey slice and nursery callbacks: every slice and minor GC";
  if (g_sm_context == nullptr) return false;
  JsUnwatchCollections();
  g_sm_gc_log = log;
  g_sm_in_slice = g_sm_in_nursery = false;
  log->watched = true;
  log->durations = true;
  g_sm_next_slice = JS::SetGCSliceCallback(g_sm_context, SmGcSlice);
  g_sm_next_nursery = JS::SetGCNurseryCollectionCallback(g_sm_context, SmGcNursery);
  return true;
}

void JsUnwatchCollections() {
  if (g_sm_gc_log == nullptr) return;
  JS::SetGCSliceCallback(g_sm_context, g_sm_next_slice);
  JS::SetGCNurseryCollectionCallback(g_sm_context, g_sm_next_nursery);
  g_sm_gc_log = nullptr;
}
