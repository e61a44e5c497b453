// tallyrig-precise's <engine>/latency row for the Lua engine the binary is
// built with: LatencyRuns() iterations exactly as the program's loop makes
// them (RunLuaIteration: load script.lua and call it) in a state made as the
// program makes its own, each timed on its own. Lua has no collection
// callback: a finalized sentinel stands in, a userdata nothing refers to
// whose __gc notes the moment a collection cycle reached it and leaves a new
// one for the next cycle, so that the row counts the cycles that finished
// during the runs, and which runs they finished in; their pauses are not
// told (the collector works in steps inside allocations).
#include <string>

#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "lua_rows.h"
#include "host_state.h"
#include "latency_rows.h"
#include "lua_compat.h"
#include "lua_internal.h"
#include "memory_budget.h"

static GcLog* g_lua_gc_log = nullptr;
static char g_sentinel_meta_key;

static void LeaveLuaSentinel(lua_State* L) {
  lua_newuserdata(L, 1);
  lua_pushlightuserdata(L, &g_sentinel_meta_key);
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

static int LuaGcSentinel(lua_State* L) {
  if (g_lua_gc_log == nullptr) return 0;
  int64_t now = MonotonicNs();
  LogGcPause(g_lua_gc_log, now, now);
  LeaveLuaSentinel(L);
  return 0;
}

// Called protected: the metatable and the first sentinel allocate.
static int LuaWatchCollections(lua_State* L) {
  lua_pushlightuserdata(L, &g_sentinel_meta_key);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, LuaGcSentinel);
  lua_setfield(L, -2, "__gc");
  lua_rawset(L, LUA_REGISTRYINDEX);
  LeaveLuaSentinel(L);
  return 0;
}

static void BM_LuaLatency(benchmark::State& state) {
  const int runs = LatencyRuns();
  static std::string why;  // outlives the row it fails
  lua_State* L = NewRowLuaState(ScriptMemoryBudget());
  if (L == NULL) {
    state.SkipWithError("cannot create the Lua state");
    return;
  }
  if (!LuaRowStateReady(L, &why)) {
    CloseLuaHostState(L);
    state.SkipWithError(why.c_str());
    return;
  }
  const char* no_room = nullptr;
  LatencyBuffers* b = LatencyBuffersFor(runs, &no_room);
  if (b == nullptr) {
    CloseLuaHostState(L);
    state.SkipWithError(no_room);
    return;
  }
  ResetHostState();
  const double clock_ns = ClockReadingNs();
  b->log.what = "Lua tells no pauses: cycles ended, by a finalized sentinel";
  g_lua_gc_log = &b->log;
  b->log.watched = CallProtected(L, LuaWatchCollections) == 0;
  int64_t* stamps = b->stamps;
  // An iteration failed when it reported: once, though a finalizer's error
  // may add a report of its own (Lua 5.4 makes that a warning).
  int64_t failed = 0;
  for (auto _ : state) {
    stamps[0] = MonotonicNs();
    for (int i = 0; i < runs; ++i) {
      const int64_t reports = g_lua_reports;
      RunLuaIteration(L);
      stamps[i + 1] = MonotonicNs();
      failed += g_lua_reports != reports;
    }
  }
  g_lua_gc_log = nullptr;
  ReportLatency(state, *b, runs, clock_ns);
  static std::string label;
  label = std::string("collections: ") + b->log.what;
  if (failed > 0) {
    state.counters["failed"] = static_cast<double>(failed) / runs;
    label = "iterations failed; " + label;
  }
  state.SetLabel(label);
  CloseLuaHostState(L);
}

static void AddLuaLatencyRow() {
  static const std::string name = TALLYRIG_LUA_ROWS "/latency";
  AddLatencyRow(name.c_str(), BM_LuaLatency);
}

static const bool g_lua_latency_added = (AddedRows(kLuaRows).push_back(AddLuaLatencyRow), true);
