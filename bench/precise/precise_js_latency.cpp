// tallyrig-precise's <engine>/latency row for the JavaScript engine the
// binary links, written once over the engine interface: script.js compiled
// once in the program's global and run LatencyRuns() times as the program
// runs it, each run timed on its own (JsRunScriptStamped), with the
// engine's collections logged where it tells them.
#include <string>

#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "js_engine.h"
#include "js_lines.h"
#include "js_rows.h"
#include "js_script.h"
#include "latency_rows.h"

static std::string g_latency_why;  // outlives the row it fails

static void BM_JsLatency(benchmark::State& state) {
  const int runs = LatencyRuns();
  if (!StartRowJsEngine(state)) return;
  if (!JsOpenGlobal(JsGlobals::kProgram)) {
    g_latency_why = std::string("cannot create the ") + kJsEngineName + " global";
    state.SkipWithError(g_latency_why.c_str());
    JsCloseGlobal();
    return;
  }
  if (!JsCompileScript(g_js_source, g_js_length, kJsScriptName)) {
    std::string exception;
    g_latency_why = "does not compile";
    if (JsLastException(&exception) == JsText::kText) g_latency_why += ": " + exception;
    state.SkipWithError(g_latency_why.c_str());
    JsCloseGlobal();
    return;
  }
  const char* no_room = nullptr;
  LatencyBuffers* b = LatencyBuffersFor(runs, &no_room);
  if (b == nullptr) {
    state.SkipWithError(no_room);
    JsCloseGlobal();
    return;
  }
  const double clock_ns = ClockReadingNs();
  JsWatchCollections(&b->log);
  int64_t threw = 0;
  int made = 0;
  for (auto _ : state) {
    b->stamps[0] = MonotonicNs();
    made = JsRunScriptStamped(runs, &threw, b->stamps + 1);
  }
  JsUnwatchCollections();
  JsStop stop = JsRunsStopped();
  if (stop != JsStop::kNone) {
    state.SkipWithError(JsStopRowText(stop));
  } else {
    ReportLatency(state, *b, made, clock_ns);
    g_latency_why = std::string("collections: ") + b->log.what;
    if (threw > 0) {
      state.counters["threw"] = static_cast<double>(threw) / made;
      g_latency_why = "runs threw; " + g_latency_why;
    }
    state.SetLabel(g_latency_why);
  }
  JsCloseGlobal();
}

static void AddJsLatencyRow() {
  static const std::string name = std::string(kJsRowPrefix) + "/latency";
  AddLatencyRow(name.c_str(), BM_JsLatency);
}

static const bool g_js_latency_added = (AddedRows(kJsRows).push_back(AddJsLatencyRow), true);
