// V8's collections as the latency row logs them (JsWatchCollections): its
// GC prologue and epilogue callbacks, which bracket every pause of the
// isolate's own thread (scavenges, mark-compacts, incremental marking steps
// and their finalization). Work V8's helper threads do beside the script is
// no pause of it and is not seen.
#include "js_engine.h"
#include "mono_clock.h"
#include "v8_internal.h"

static GcLog* g_v8_gc_log = nullptr;
static int g_v8_gc_depth = 0;  // prologues without their epilogue yet
static int64_t g_v8_gc_start = 0;

static void V8GcPrologue(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void*) {
  if (g_v8_gc_depth++ == 0) g_v8_gc_start = MonotonicNs();
}

static void V8GcEpilogue(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void*) {
  if (g_v8_gc_depth == 0) return;
  if (--g_v8_gc_depth == 0 && g_v8_gc_log != nullptr) {
    LogGcPause(g_v8_gc_log, g_v8_gc_start, MonotonicNs());
  }
}

bool JsWatchCollections(GcLog* log) {
  log->what = "V8 GC prologue/epilogue: every pause on the script's thread";
  if (g_isolate == nullptr) return false;
  JsUnwatchCollections();
  g_v8_gc_log = log;
  g_v8_gc_depth = 0;
  log->watched = true;
  log->durations = true;
  g_isolate->AddGCPrologueCallback(V8GcPrologue);
  g_isolate->AddGCEpilogueCallback(V8GcEpilogue);
  return true;
}

void JsUnwatchCollections() {
  if (g_v8_gc_log == nullptr) return;
  g_isolate->RemoveGCPrologueCallback(V8GcPrologue);
  g_isolate->RemoveGCEpilogueCallback(V8GcEpilogue);
  g_v8_gc_log = nullptr;
}
