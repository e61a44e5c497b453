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

// Starts the thread, once per process (later calls change nothing); stop is
// called from it. False when the thread cannot start.
bool StartRunWatchdog(void (*stop)());
// Ends the thread; the watchdog can be started again.
void StopRunWatchdog();
// How often the watchdog has stopped a run since it started.
int64_t RunWatchdogStops();

// The deadline of the armed run, in steady_clock nanoseconds; 0: none.
extern std::atomic<int64_t> g_run_deadline;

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

// What an unarmed loop does around each run: nothing.
inline void NoRunArm() {}
