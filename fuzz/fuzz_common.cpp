// What the fuzz targets share (fuzz_common.h): the working folder, quiet
// streams, the watchdog and failure reports.
#include "fuzz_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

static std::string g_work_dir;
static int g_start_fd = -1;
static int g_work_fd = -1;
// Where Fail writes: stderr as it was at start, which libFuzzer's
// -close_fd_mask=2 later sends to /dev/null.
static int g_fail_fd = 2;

void Fail(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  dprintf(g_fail_fd, "fuzz check failed: %s\n", message);
  abort();
}

void DefaultFlag(int* argc, char*** argv, const char* name, const char* flag) {
  for (int i = 1; i < *argc; ++i) {
    if (strncmp((*argv)[i], name, strlen(name)) == 0) return;
  }
  // Never freed: libFuzzer keeps pointers into argv until the very end.
  static std::vector<char*>* args = new std::vector<char*>;  // and argv's closing null
  if (*argv != args->data()) args->assign(*argv, *argv + *argc + 1);
  args->back() = strdup(flag);
  args->push_back(nullptr);
  ++*argc;
  *argv = args->data();
}

void DefaultArtifactPrefix(int* argc, char*** argv) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) Fail("cannot read the start folder");
  std::string flag = std::string("-artifact_prefix=") + cwd + "/";
  DefaultFlag(argc, argv, "-artifact_prefix=", flag.c_str());
}

void LeakCheckAtExitOnly(int* argc, char*** argv) {
  DefaultFlag(argc, argv, "-detect_leaks=", "-detect_leaks=0");
}

static void RemoveWorkDir() {
  if (g_work_dir.empty()) return;
  if (g_start_fd >= 0 && fchdir(g_start_fd) != 0) return;
  for (const char* name : {"script.lua", "script.js"}) unlink((g_work_dir + "/" + name).c_str());
  rmdir(g_work_dir.c_str());
}

void MakeWorkDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tallyrig-fuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a folder from %s", pattern.c_str());
  g_work_dir = pattern;
  g_start_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_work_fd = open(g_work_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_start_fd < 0 || g_work_fd < 0)
    Fail("cannot open %s or the start folder", g_work_dir.c_str());
  atexit(RemoveWorkDir);
}

void EnterWorkDir() {
  if (fchdir(g_work_fd) != 0) Fail("cannot enter %s", g_work_dir.c_str());
}

void LeaveWorkDir() {
  if (fchdir(g_start_fd) != 0) Fail("cannot return to the start folder");
}

void WriteWorkFile(const char* name, const uint8_t* data, size_t size) {
  FILE* file = fopen(name, "wb");
  if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0)
    Fail("cannot write %s/%s", g_work_dir.c_str(), name);
}

void QuietStdio() {
  int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved >= 0) g_fail_fd = saved;
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) Fail("cannot open /dev/null");
  fflush(stdout);
  if (dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0) Fail("cannot redirect stdin and stdout");
  close(null_fd);
}

// V8 stops at its fatal errors and failed checks with a trap instruction,
// which libFuzzer does not catch; caught by the sanitizer instead, the input
// that did it is still written out. ASAN_OPTIONS can still override it.
extern "C" const char* __asan_default_options() { return "handle_sigtrap=1"; }

void RunWatched(void (*run)(), void (*stop)()) {
  constexpr std::chrono::milliseconds kRunTimeLimit(200);
  constexpr std::chrono::milliseconds kStopAgain(10);
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    std::chrono::milliseconds wait = kRunTimeLimit;
    while (!done_cv.wait_for(lock, wait, [&] { return done; })) {
      stop();
      wait = kStopAgain;
    }
  });
  run();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  done_cv.notify_one();
  watchdog.join();
}

size_t FuzzHeapBytes() {
  const char* heap_mb = getenv("TALLYRIG_FUZZ_JS_HEAP_MB");
  return heap_mb != nullptr ? static_cast<size_t>(strtoul(heap_mb, nullptr, 10)) << 20 : 0;
}
