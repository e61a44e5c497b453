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
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fuzz_common.h"
#include "js_duktape.h"
#include "js_script.h"

constexpr int kFuzzIterations = 3;
constexpr std::chrono::milliseconds kRunTimeLimit(200);

static std::mutex g_watch_mutex;
static std::condition_variable g_watch_done_cv;
static bool g_watch_done = false;
static size_t g_heap_cap = 0;

static void Watch() {
  std::unique_lock<std::mutex> lock(g_watch_mutex);
  if (!g_watch_done_cv.wait_for(lock, kRunTimeLimit, [] { return g_watch_done; })) {
    g_duk_stop_requested = true;
  }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DefaultArtifactPrefix(argc, argv);
  QuietStdio();
  MakeWorkDir();
  const char* heap_mb = getenv("TALLYRIG_FUZZ_JS_HEAP_MB");
  if (heap_mb != nullptr) g_heap_cap = static_cast<size_t>(strtoul(heap_mb, nullptr, 10)) << 20;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterWorkDir();
  WriteWorkFile(kJsScriptName, data, size);
  g_watch_done = false;
  std::thread watchdog(Watch);
  RunDuktapeBenchmark(kFuzzIterations, g_heap_cap);
  {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    g_watch_done = true;
  }
  g_watch_done_cv.notify_one();
  watchdog.join();
  g_duk_stop_requested = false;
  LeaveWorkDir();
  return 0;
}
