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
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fuzz_common.h"
#include "js_bench.h"
#include "js_internal.h"

constexpr int kFuzzIterations = 3;
constexpr std::chrono::milliseconds kRunTimeLimit(200);
constexpr std::chrono::milliseconds kTerminateAgain(10);

static std::mutex g_watch_mutex;
static std::condition_variable g_watch_done_cv;
static bool g_watch_done = false;

// Terminates the running script at the time limit, and again every few
// milliseconds: a terminated run ends, V8 clears the termination, and the
// benchmark's loop starts its next run.
static void Watch() {
  std::unique_lock<std::mutex> lock(g_watch_mutex);
  auto wait = std::chrono::milliseconds(kRunTimeLimit);
  while (!g_watch_done_cv.wait_for(lock, wait, [] { return g_watch_done; })) {
    g_isolate->TerminateExecution();
    wait = kTerminateAgain;
  }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DefaultArtifactPrefix(argc, argv);
  LeakCheckAtExitOnly(argc, argv);
  QuietStdio();
  MakeWorkDir();
  const char* heap_mb = getenv("TALLYRIG_FUZZ_JS_HEAP_MB");
  StartV8(heap_mb != nullptr ? static_cast<size_t>(strtoul(heap_mb, nullptr, 10)) << 20 : 0);
  // Releases the isolate before LeakSanitizer looks at what is left.
  atexit(ShutdownV8);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterWorkDir();
  WriteWorkFile(kJsScriptName, data, size);
  g_watch_done = false;
  std::thread watchdog(Watch);
  RunV8Benchmark(kFuzzIterations);
  {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    g_watch_done = true;
  }
  g_watch_done_cv.notify_one();
  watchdog.join();
  // A termination asked for just as the run ended must not stop the next input.
  {
    v8::Isolate::Scope isolate_scope(g_isolate);
    g_isolate->CancelTerminateExecution();
  }
  LeaveWorkDir();
  return 0;
}
