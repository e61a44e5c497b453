// SpiderMonkey's count per operation (js_engine.h): its GC heap's growth
// (JSGC_BYTES, whole arenas) over the pass, plus what each major collection
// freed, plus the nursery each minor collection found, less what a minor
// collection moved from the nursery into the heap (counted once, in the
// nursery). The pass starts and ends with a full collection, so that it
// starts on an empty nursery and ends having seen every nursery it filled:
// the last one counts whole, however little of it was used, which the
// pass's length makes small per operation.
#include <js/GCAPI.h>

#include "js_engine.h"
#include "sm_internal.h"

static JS::GCSliceCallback g_sm_count_next_slice = nullptr;
static JS::GCNurseryCollectionCallback g_sm_count_next_nursery = nullptr;
static double g_sm_counted = 0;      // nursery, and freed by major collections
static double g_sm_heap_start = 0;   // JSGC_BYTES at the start
static double g_sm_before_gc = 0;    // JSGC_BYTES as the last collection began

static double SmGcBytes(JSContext* cx) { return JS_GetGCParameter(cx, JSGC_BYTES); }

static void SmCountSlice(JSContext* cx, JS::GCProgress progress, const JS::GCDescription& desc) {
  if (progress == JS::GC_CYCLE_BEGIN) {
    g_sm_before_gc = SmGcBytes(cx);
  } else if (progress == JS::GC_CYCLE_END) {
    double after = SmGcBytes(cx);
    if (after < g_sm_before_gc) g_sm_counted += g_sm_before_gc - after;
  }
  if (g_sm_count_next_slice != nullptr) g_sm_count_next_slice(cx, progress, desc);
}

static double g_sm_before_minor = 0;

static void SmCountNursery(JSContext* cx, JS::GCNurseryProgress progress, JS::GCReason reason) {
  if (progress == JS::GCNurseryProgress::GC_NURSERY_COLLECTION_START) {
    g_sm_counted += JS_GetGCParameter(cx, JSGC_NURSERY_BYTES);
    g_sm_before_minor = SmGcBytes(cx);
  } else {
    g_sm_counted -= SmGcBytes(cx) - g_sm_before_minor;  // tenured: counted in the nursery
  }
  if (g_sm_count_next_nursery != nullptr) g_sm_count_next_nursery(cx, progress, reason);
}

static void SmFullCollection(JSContext* cx) {
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
}

void JsStartAllocCount() {
  JSContext* cx = g_sm_context;
  if (cx == nullptr) return;
  SmFullCollection(cx);
  g_sm_counted = 0;
  g_sm_heap_start = SmGcBytes(cx);
  g_sm_count_next_slice = JS::SetGCSliceCallback(cx, SmCountSlice);
  g_sm_count_next_nursery = JS::SetGCNurseryCollectionCallback(cx, SmCountNursery);
}

JsAllocCount JsStopAllocCount() {
  JsAllocCount count;
  JSContext* cx = g_sm_context;
  if (cx == nullptr) return count;
  SmFullCollection(cx);
  JS::SetGCSliceCallback(cx, g_sm_count_next_slice);
  JS::SetGCNurseryCollectionCallback(cx, g_sm_count_next_nursery);
  // The closing collection's own freeing is in g_sm_counted: growth over the
  // pass is taken after it.
  count.bytes = SmGcBytes(cx) - g_sm_heap_start + g_sm_counted;
  return count;
}
