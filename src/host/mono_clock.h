// The monotonic clock the latency rows read after every run, in ns, and a
// collection's pause as those rows log it. Header-only: a reading is one
// clock_gettime call, inlined where it is taken.
#pragma once

#include <time.h>

#include <cstdint>

inline int64_t MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Where the latency rows' loop writes the reading it takes after each run
// (JsRunScriptStamped): one int64_t per run, the caller's buffer.
inline int64_t* g_next_stamp = nullptr;
inline void StampRun() { *g_next_stamp++ = MonotonicNs(); }

// One collection, by MonotonicNs: from start_ns to end_ns, or, where the
// engine tells only that a collection happened, both the moment it was seen.
struct GcPause {
  int64_t start_ns;
  int64_t end_ns;
};

// Where an engine's collection callbacks write, set up before the timed runs
// with room for capacity pauses (no allocation while they run); a pause past
// the room is counted in dropped only.
struct GcLog {
  GcPause* pauses = nullptr;
  size_t capacity = 0;
  size_t count = 0;
  size_t dropped = 0;
  bool watched = false;    // the engine notes its collections here
  bool durations = false;  // the pauses have a start and an end
  const char* what = "";   // what the engine tells, for the row's label
};

// Notes one pause in log: called from collection callbacks.
inline void LogGcPause(GcLog* log, int64_t start_ns, int64_t end_ns) {
  if (log->count < log->capacity) {
    log->pauses[log->count++] = GcPause{start_ns, end_ns};
  } else {
    ++log->dropped;
  }
}
