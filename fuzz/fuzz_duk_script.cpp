// The input as script.js, run through Duktape's benchmark path: read,
// compile once, run three times in a fresh heap with the real bindings.
//
// A watchdog (the harness's, not the program's) asks the running script to
// stop when it takes too long; Duktape's stop check ends it, and the later
// runs of the input stop the same way. The report line and the script's
// result or exception go to stdout, which goes to /dev/null.
//
// The heap keeps the program's cap. TALLYRIG_FUZZ_JS_HEAP_MB=N gives it an
// N MB cap instead (RunDuktapeBenchmark's test setting), which makes the
// full-heap path reachable within the watchdog's time. Each input's heap is
// destroyed when its runs end, so leaks are checked after every input.
#include "fuzz_common.h"
#include "js_duktape.h"
#include "js_script.h"

constexpr int kFuzzIterations = 3;
static size_t g_heap_cap = 0;

static void RunInput() { RunDuktapeBenchmark(kFuzzIterations, g_heap_cap); }

// Duktape's stop check ends the running script, and the later runs of the
// input stop the same way.
static void StopRun() { g_duk_stop_requested = true; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DefaultArtifactPrefix(argc, argv);
  QuietStdio();
  MakeWorkDir();
  g_heap_cap = FuzzHeapBytes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterWorkDir();
  WriteWorkFile(kJsScriptName, data, size);
  RunWatched(RunInput, StopRun);
  g_duk_stop_requested = false;
  LeaveWorkDir();
  return 0;
}
