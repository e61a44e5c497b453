// The input as script.js, run through the benchmark's own path: read, compile
// once, run three times in a fresh context with the real bindings.
//
// A watchdog (the harness's, not the program's) terminates runs that take too
// long. The report line and the script's result or exception go to stdout,
// which goes to /dev/null.
//
// V8 keeps its own heap limit, as in the program. TALLYRIG_FUZZ_JS_HEAP_MB=N
// starts it with an N MB limit instead (StartV8's test setting), which makes
// the heap-exhaustion path reachable within the watchdog's time.
#include "fuzz_common.h"
#include "js_bench.h"
#include "js_internal.h"

constexpr int kFuzzIterations = 3;
// Terminates the running script: a terminated run ends, V8 clears the
// termination, and the benchmark's loop starts its next run.
static void TerminateRun() { g_isolate->TerminateExecution(); }

static void RunInput() { RunV8Benchmark(kFuzzIterations); }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DefaultArtifactPrefix(argc, argv);
  LeakCheckAtExitOnly(argc, argv);
  QuietStdio();
  MakeWorkDir();
  StartV8(FuzzHeapBytes());
  // Releases the isolate before LeakSanitizer looks at what is left.
  atexit(ShutdownV8);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterWorkDir();
  WriteWorkFile(kJsScriptName, data, size);
  RunWatched(RunInput, TerminateRun);
  // A termination asked for just as the run ended must not stop the next input.
  {
    v8::Isolate::Scope isolate_scope(g_isolate);
    g_isolate->CancelTerminateExecution();
  }
  LeaveWorkDir();
  return 0;
}
