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
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fuzz_common.h"
#include "js_script.h"
#include "sm_bench.h"
#include "sm_internal.h"

constexpr int kFuzzIterations = 3;
constexpr std::chrono::milliseconds kRunTimeLimit(200);
constexpr std::chrono::milliseconds kInterruptAgain(10);

static std::mutex g_watch_mutex;
static std::condition_variable g_watch_done_cv;
static bool g_watch_done = false;

// Interrupts the running script at the time limit, and again every few
// milliseconds: an interrupted run ends and the benchmark's loop starts its
// next run.
static void Watch() {
  std::unique_lock<std::mutex> lock(g_watch_mutex);
  auto wait = std::chrono::milliseconds(kRunTimeLimit);
  while (!g_watch_done_cv.wait_for(lock, wait, [] { return g_watch_done; })) {
    InterruptSpiderMonkeyRun();
    wait = kInterruptAgain;
  }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DefaultArtifactPrefix(argc, argv);
  LeakCheckAtExitOnly(argc, argv);
  QuietStdio();
  MakeWorkDir();
  const char* heap_mb = getenv("TALLYRIG_FUZZ_JS_HEAP_MB");
  StartSpiderMonkey(heap_mb != nullptr ? static_cast<size_t>(strtoul(heap_mb, nullptr, 10)) << 20
                                       : 0);
  if (g_sm_context == nullptr) Fail("SpiderMonkey did not start");
  // Releases the context before LeakSanitizer looks at what is left.
  atexit(ShutdownSpiderMonkey);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterWorkDir();
  WriteWorkFile(kJsScriptName, data, size);
  g_watch_done = false;
  std::thread watchdog(Watch);
  RunSpiderMonkeyBenchmark(kFuzzIterations);
  {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    g_watch_done = true;
  }
  g_watch_done_cv.notify_one();
  watchdog.join();
  LeaveWorkDir();
  return 0;
}
