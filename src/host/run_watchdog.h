// The watchdog a host arms around each run of a script it did not write: a
// thread that, once a run passes its deadline, calls the stop function the
// engine gives it (a JavaScript engine's JsInterruptRun, a flag Lua's count
// hook reads). Arming is a clock read
// and a store; the thread sleeps until the deadline it last saw and only then
// looks again, so a run that ends in time costs it nothing. Only
// tallyrig-precise's stoppable rows and their tests arm it; the program never
// does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// How long a run may take before the watchdog stops it.
constexpr std::chrono::milliseconds kRunDeadline{250};
// How long a stopped run may take to end. Past it, the watchdog writes why
// to stderr and ends the process with kRunUnstoppableStatus: nothing else
// ends a run no stop reaches (a Lua finalizer, where Lua calls no hook; one
// builtin call that runs long, which V8 and SpiderMonkey stop only once it
// returns).
constexpr std::chrono::milliseconds kStopGrace{1000};
constexpr int kRunUnstoppableStatus = 124;

// Starts the thread, once per process (later calls change nothing); stop is
// called from it, or not at all when NULL (Lua's count hook reads
// RunStopped itself). False when the thread cannot start. A process that exits
// while it runs exits as asked.
bool StartRunWatchdog(void (*stop)());
// Ends the thread; the watchdog can be started again.
void StopRunWatchdog();
// How often the watchdog has stopped a run since it started.
int64_t RunWatchdogStops();

// The deadline of the armed run, in steady_clock nanoseconds; 0: none;
// kRunStopped: the watchdog has stopped the run, which has not ended yet.
extern std::atomic<int64_t> g_run_deadline;
constexpr int64_t kRunStopped = -1;

// Before a run: its deadline is kRunDeadline from now.
inline void ArmRunWatchdog() {
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
  g_run_deadline.store(now + std::chrono::nanoseconds(kRunDeadline).count(),
                       std::memory_order_relaxed);
}

// After it.
inline void DisarmRunWatchdog() { g_run_deadline.store(0, std::memory_order_relaxed); }

// From any thread: whether the watchdog holds the armed run stopped, from
// its deadline until it is disarmed.
inline bool RunStopped() { return g_run_deadline.load(std::memory_order_relaxed) == kRunStopped; }

// What an unarmed loop does around each run: nothing.
inline void NoRunArm() {}
