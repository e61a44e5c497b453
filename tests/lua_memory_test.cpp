// The Lua state's memory budget, built against each Lua engine the program
// builds against: each passes its allocator other sizes (Lua 5.4 passes a new
// object's type where 5.1 passes 0 as its old size). And the state as a
// locked-down host runs it: without LuaJIT's JIT, with a stop hook.

#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "e2e.h"
#include "lua_internal.h"
#include "run_watchdog.h"

// The benchmark's own iterations in a small budget: what the state frees is
// taken off its count, so churning small tables never runs out; one request
// larger than the whole budget, and a table that fills it, fail inside the
// script; and the state works again afterwards.
TEST(LuaMemory, WhatTheStateFreesComesOffItsCount) {
  const char* script =
      "n = (n or 0) + 1\n"
      "for i = 1, 20000 do local t = {i, i} end\n"
      "if n == 2 then local s = string.rep('x', 3 * 1024 * 1024) end\n"
      "if n == 3 then local t = {} for i = 1, 1e7 do t[i] = {} end end\n"
      "if n == 6 then io.write('iteration ', n, ' ran\\n') end";
  ProgramRun run = RunHere("script.lua", script, [] {
    lua_State* L = NewLuaHostState(size_t{2} << 20);
    ASSERT_NE(L, nullptr);
    for (int i = 0; i < 6; ++i) RunLuaIteration(L);
    CloseLuaHostState(L);
  });
  EXPECT_EQ(run.err, "Tallyrig: not enough memory\nTallyrig: not enough memory\n");
  EXPECT_EQ(run.out, "iteration 6 ran\n");
}

// What the state was given per call (LuaHostData's given and grants, what
// tallyrig-precise's bytes and allocations per operation read), on chunks
// of known allocation: 2000 small tables kept come to 32 KB at least (a
// table takes 32 bytes at the least) and as many allocations, 4000 to about
// twice that, a chunk that keeps nothing to none.
struct LuaGiven {
  double bytes;
  double allocations;
};

static LuaGiven LuaGivenPerCall(const char* chunk) {
  const int calls = 100;
  lua_State* L = NewLuaHostState(size_t{256} << 20);
  EXPECT_NE(L, nullptr);
  EXPECT_EQ(luaL_loadstring(L, chunk), 0);
  const LuaHostData* data = LuaHostDataOf(L);
  uint64_t given = data->given;
  uint64_t grants = data->grants;
  for (int i = 0; i < calls; ++i) {
    lua_pushvalue(L, -1);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), 0);
  }
  LuaGiven per_call = {static_cast<double>(data->given - given) / calls,
                       static_cast<double>(data->grants - grants) / calls};
  CloseLuaHostState(L);
  return per_call;
}

TEST(LuaMemory, WhatTheStateIsGivenFollowsWhatTheChunkKeeps) {
  const char kKeep2000[] = "local t = {} for i = 1, 2000 do t[i] = {i} end";
  const char kKeep4000[] = "local t = {} for i = 1, 4000 do t[i] = {i} end";
  struct Case {
    const char* name;
    const char* chunk;
    double min_bytes, max_bytes, min_allocations, max_allocations;
  };
  const Case cases[] = {
      {"2000 tables", kKeep2000, 32e3, 1e6, 2000, 8000},
      {"an addition", "local a = 1 + 2", 0, 0, 0, 0},
      {"a new string of 100000 bytes", "n = (n or 0) + 1 local s = string.rep('x', 1e5) .. n", 1e5,
       4e5, 1, 20},
  };
  for (const Case& c : cases) {
    LuaGiven given = LuaGivenPerCall(c.chunk);
    EXPECT_GE(given.bytes, c.min_bytes) << c.name;
    EXPECT_LE(given.bytes, c.max_bytes) << c.name;
    EXPECT_GE(given.allocations, c.min_allocations) << c.name;
    EXPECT_LE(given.allocations, c.max_allocations) << c.name;
  }
  double ratio = LuaGivenPerCall(kKeep4000).bytes / LuaGivenPerCall(kKeep2000).bytes;
  EXPECT_GE(ratio, 1.5);
  EXPECT_LE(ratio, 2.6);
}

// ---- The state as a locked-down host runs it (lua_lockdown.cpp) ----
// Here because this file is built against every Lua engine.

#ifdef LUAJIT_VERSION
constexpr bool kLuaHasJit = true;
#else
constexpr bool kLuaHasJit = false;
#endif

// LuaJIT's JIT runs in a state as the program makes it, and is off, as
// jit.status() says, once turned off as the luajit-nojit rows turn it off;
// Lua 5.1 and 5.4 have none. With it off, a hot loop calls a count hook,
// which compiled code never does.
TEST(LuaLockdown, TheJitIsOffAsTheJitLessRowsTurnItOff) {
  lua_State* L = NewLuaHostState(size_t{64} << 20);
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(LuaJitRunning(L), kLuaHasJit);
  EXPECT_TRUE(SetLuaJitOff(L));
  EXPECT_FALSE(LuaJitRunning(L));
  const char* hot =
      "local calls = 0\n"
      "debug.sethook(function() calls = calls + 1 end, '', 1000)\n"
      "for i = 1, 1000000 do end\n"
      "debug.sethook()\n"
      "return calls";
  ASSERT_EQ(luaL_loadstring(L, hot), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_GE(lua_tonumber(L, -1), 1000);
  CloseLuaHostState(L);
}

// The stoppable set-up (the count hook every 1000 instructions, the run
// watchdog armed around each iteration) ends `while true do end` within a
// second; the next iteration of the same state works.
TEST(LuaLockdown, TheStopHookEndsARunawayIterationAndTheNextWorks) {
  const char* script =
      "n = (n or 0) + 1\n"
      "if n == 1 then while true do end end\n"
      "io.write('iteration ', n, ' ran\\n')";
  std::chrono::steady_clock::duration took{};
  ProgramRun run = RunHere("script.lua", script, [&took] {
    lua_State* L = NewLuaHostState(size_t{64} << 20);
    ASSERT_NE(L, nullptr);
    ASSERT_TRUE(SetLuaStopHook(L));
    // Compiled code never calls the hook: with the JIT on, the loop below
    // would never end.
    ASSERT_FALSE(LuaJitRunning(L)) << "the stop hook's set-up left LuaJIT's JIT on";
    ASSERT_TRUE(StartLuaRunWatchdog());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
      ArmRunWatchdog();
      RunLuaIteration(L);
      DisarmRunWatchdog();
      if (i == 0) took = std::chrono::steady_clock::now() - start;
    }
    EXPECT_EQ(RunWatchdogStops(), 1);
    StopRunWatchdog();
    CloseLuaHostState(L);
  });
  EXPECT_LT(took, std::chrono::seconds(1));
  // Ended in the script's loop, on line 2.
  EXPECT_EQ(run.err.rfind("Tallyrig: the run passed its deadline\n", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("script.lua:2: in main chunk"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "iteration 2 ran\n");
}

// A stop the script catches still ends the iteration, and only that one: the
// third of five iterations never returns by itself, inside pcall, xpcall
// or coroutines, and is the one iteration
// reported. Where the stop fails to end it, the watchdog ends the process
// after its grace, and the test fails.
TEST(LuaLockdown, AStopTheScriptCatchesStillEndsTheIteration) {
  const struct {
    const char* name;
    const char* loop;
  } cases[] = {
      {"plain", "while true do end"},
      {"pcall", "while true do pcall(function() while true do end end) end"},
      {"nested pcall",
       "while true do pcall(pcall, function() while true do pcall(error) end end) end"},
      {"xpcall", "while true do xpcall(function() while true do end end, tostring) end"},
      {"coroutine",
       "local co = coroutine.create(function() while true do end end)\n"
       "while true do coroutine.resume(co) end"},
      {"new coroutines",
       "while true do coroutine.resume(coroutine.create(function() while true do end end)) end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = std::string("n = (n or 0) + 1\nif n == 3 then\n") + c.loop +
                               "\nend\nio.write(n, ' ')";
    ProgramRun run = RunHere("script.lua", script, [] {
      lua_State* L = NewLuaHostState(size_t{64} << 20);
      ASSERT_NE(L, nullptr);
      ASSERT_TRUE(SetLuaStopHook(L));
      ASSERT_TRUE(StartLuaRunWatchdog());
      for (int i = 0; i < 5; ++i) {
        ArmRunWatchdog();
        RunLuaIteration(L);
        DisarmRunWatchdog();
      }
      EXPECT_EQ(RunWatchdogStops(), 1);
      StopRunWatchdog();
      CloseLuaHostState(L);
    });
    EXPECT_EQ(CountOf(run.err, "Tallyrig: "), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("Tallyrig: the run passed its deadline", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "1 2 4 5 ");
  }
}

// Lua calls no hook inside a finalizer, nor in the message handler of the
// error the stop raises (it runs inside the hook), nor in one long call of a
// C function: no stop reaches an endless loop there. The watchdog gives the
// stopped run its grace, then ends the process with its own status, saying
// why, rather than let it hang.
TEST(LuaLockdownDeathTest, WhatNoStopReachesEndsTheProcess) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"finalizer",
       "if newproxy then\n"
       "  getmetatable(newproxy(true)).__gc = function() while true do end end\n"
       "else\n"
       "  setmetatable({}, {__gc = function() while true do end end})\n"
       "end\n"
       "collectgarbage()"},
      {"message handler",
       "xpcall(function() while true do end end, function() while true do end end)"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/script.lua", c.script);
    EXPECT_EXIT(
        {
          if (chdir(dir.c_str()) != 0) _exit(1);
          lua_State* L = NewLuaHostState(size_t{64} << 20);
          if (L == nullptr || !SetLuaStopHook(L) || !StartLuaRunWatchdog()) _exit(1);
          ArmRunWatchdog();
          RunLuaIteration(L);
          _exit(0);
        },
        testing::ExitedWithCode(kRunUnstoppableStatus), "no stop reaches where it runs");
    RemoveTree(dir);
  }
}
