// The input as script.js, run through SpiderMonkey's benchmark path: read,
// compile once, run three times in a fresh global with the real bindings.
//
// A watchdog (the harness's, not the program's) interrupts runs that take too
// long. The report line and the script's result or exception go to stdout,
// which goes to /dev/null.
//
// SpiderMonkey keeps the program's heap cap. TALLYRIG_FUZZ_JS_HEAP_MB=N
// starts it with an N MB cap instead (StartSpiderMonkey's test setting),
// which makes the full-heap path reachable within the watchdog's time.
#include "fuzz_common.h"
#include "js_script.h"
#include "sm_bench.h"
#include "sm_internal.h"

constexpr int kFuzzIterations = 3;
static void RunInput() { RunSpiderMonkeyBenchmark(kFuzzIterations); }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DefaultArtifactPrefix(argc, argv);
  LeakCheckAtExitOnly(argc, argv);
  QuietStdio();
  MakeWorkDir();
  StartSpiderMonkey(FuzzHeapBytes());
  if (g_sm_context == nullptr) Fail("SpiderMonkey did not start");
  // Releases the context before LeakSanitizer looks at what is left.
  atexit(ShutdownSpiderMonkey);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterWorkDir();
  WriteWorkFile(kJsScriptName, data, size);
  // An interrupted run ends and the benchmark's loop starts its next run.
  RunWatched(RunInput, InterruptSpiderMonkeyRun);
  LeaveWorkDir();
  return 0;
}
