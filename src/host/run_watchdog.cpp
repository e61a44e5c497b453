// The run watchdog's thread (run_watchdog.h).
#include "run_watchdog.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

std::atomic<int64_t> g_run_deadline{0};

// While no run is armed the thread looks this often.
constexpr std::chrono::milliseconds kIdleLook{10};

static std::thread g_thread;
static std::atomic<bool> g_quit{false};
static std::atomic<int64_t> g_stops{0};
static void (*g_stop)() = nullptr;

static int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A run the watchdog stopped that goes on past its grace: no stop reaches
// it (a Lua finalizer, one builtin call that runs long). Nothing can end it
// but the process; the row fails with the reason.
static void GiveUpOnRun() {
  static const char kMessage[] =
      "tallyrig-precise: a run went on past its stop; no stop reaches where it runs "
      "(a Lua finalizer, or one long builtin call), and the binary ends here\n";
  if (write(STDERR_FILENO, kMessage, sizeof kMessage - 1) < 0) {
    // nothing more to say
  }
  _exit(kRunUnstoppableStatus);
}

static void WatchRuns() {
  int64_t stopped_at = 0;
  while (!g_quit.load(std::memory_order_relaxed)) {
    int64_t deadline = g_run_deadline.load(std::memory_order_relaxed);
    if (deadline == 0) {
      std::this_thread::sleep_for(kIdleLook);
      continue;
    }
    int64_t now = NowNanoseconds();
    if (deadline == kRunStopped) {
      // Stopped and not yet disarmed.
      if (now - stopped_at > std::chrono::nanoseconds(kStopGrace).count()) GiveUpOnRun();
      std::this_thread::sleep_for(kIdleLook);
      continue;
    }
    if (now < deadline) {
      // Every later arming moves the deadline later, so nothing needs to
      // wake the thread before this one.
      std::this_thread::sleep_for(std::chrono::nanoseconds(deadline - now));
      continue;
    }
    // Still the same run, past its deadline: stopped once.
    if (g_run_deadline.compare_exchange_strong(deadline, kRunStopped,
                                               std::memory_order_relaxed)) {
      stopped_at = now;
      if (g_stop != nullptr) g_stop();
      g_stops.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// A process that ends while the thread runs (os.exit in a Lua script) ends
// without it: a joinable std::thread destroyed at exit would abort it.
static void LeaveRunWatchdog() {
  if (!g_thread.joinable()) return;
  DisarmRunWatchdog();
  g_quit.store(true);
  g_thread.detach();
}

bool StartRunWatchdog(void (*stop)()) {
  if (g_thread.joinable()) return true;
  g_stop = stop;
  g_quit.store(false);
  g_stops.store(0);
  static const bool exit_handled = atexit(LeaveRunWatchdog) == 0;
  if (!exit_handled) return false;
  try {
    g_thread = std::thread(WatchRuns);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void StopRunWatchdog() {
  if (!g_thread.joinable()) return;
  g_quit.store(true);
  g_thread.join();
  DisarmRunWatchdog();
}

int64_t RunWatchdogStops() { return g_stops.load(std::memory_order_relaxed); }
