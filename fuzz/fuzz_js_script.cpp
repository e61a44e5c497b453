// The input as script.js, run through the JavaScript benchmark's own path on
// the engine the target is built with (fuzz_js_script_<engine>, one per
// JavaScript engine of engines.json): read, compile once, run three times in
// a fresh global with the real bindings.
//
// A watchdog (the harness's, not the program's) interrupts runs that take too
// long (JsInterruptRun); the benchmark's loop goes on with its next run. The
// report line and the script's result or exception go to stdout, which goes
// to /dev/null.
//
// The engine keeps the program's heap limit. TALLYRIG_FUZZ_JS_HEAP_MB=N
// starts it with an N MB limit instead, which makes the full-heap path
// reachable within the watchdog's time.
#include <cstdlib>

#include "fuzz_common.h"
#include "js_engine.h"
#include "js_script.h"

constexpr int kFuzzIterations = 3;

static void RunInput() { RunJsBenchmark(kFuzzIterations); }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DefaultArtifactPrefix(argc, argv);
  LeakCheckAtExitOnly(argc, argv);
  QuietStdio();
  MakeWorkDir();
  if (!StartJsEngine(JsLimits{FuzzHeapBytes(), 0})) Fail("%s did not start", kJsEngineName);
  // Releases the engine before LeakSanitizer looks at what is left.
  atexit(ShutdownJsEngine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterWorkDir();
  WriteWorkFile(kJsScriptName, data, size);
  RunWatched(RunInput, JsInterruptRun);
  LeaveWorkDir();
  return 0;
}
