// Duktape's collections as the latency row would log them: its API has no
// collection callback and no count. What reference counting frees goes
// inside the run that drops the last reference; a mark-and-sweep, rare with
// reference counting on, is not seen.
#include "js_engine.h"
#include "mono_clock.h"

bool JsWatchCollections(GcLog* log) {
  log->what = "Duktape tells nothing: no collection callback or count in its API";
  return false;
}

void JsUnwatchCollections() {}
