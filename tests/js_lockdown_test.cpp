// The JavaScript engine as a locked-down host runs it, over the engine
// interface, built into each engine's in-process test (v8_test, sm_test,
// duk_test) and again for the builds the JIT-less and check-less rows use:
// v8_nojit_test and spidermonkey_nojit_test start their engine without its JIT
// (TALLYRIG_TEST_NO_JIT), duktape_nocheck_test links Debian's libduktape.
// TALLYRIG_TEST_HAS_JIT says the engine has a JIT to turn off.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "js_engine.h"
#include "run_watchdog.h"

#ifdef TALLYRIG_TEST_NO_JIT
constexpr bool kTestNoJit = true;
#else
constexpr bool kTestNoJit = false;
#endif
#ifdef TALLYRIG_TEST_HAS_JIT
constexpr bool kTestHasJit = true;
#else
constexpr bool kTestHasJit = false;
#endif

#ifdef TALLYRIG_TEST_ALONE
// The binary's only tests: the engine goes before the process ends.
class LockdownProcess : public testing::Environment {
  void TearDown() override { ShutdownJsEngine(); }
};
static testing::Environment* const g_lockdown_process =
    testing::AddGlobalTestEnvironment(new LockdownProcess);
#endif

// The engine started as the rows of this build start it (a test binary that
// started it first keeps its own limits; the JIT setting is this file's).
static bool StartAsTheRowsDo() {
  JsLimits limits;
  limits.no_jit = kTestNoJit;
  return StartJsEngine(limits);
}

// Runs source runs times in a fresh program global through run; the result
// or exception of the last run in *text.
static int64_t RunInFreshGlobal(const char* source, int runs, int (*run)(int, int64_t*),
                                std::string* text) {
  EXPECT_TRUE(JsOpenGlobal(JsGlobals::kProgram));
  EXPECT_TRUE(JsCompileScript(source, strlen(source), "lockdown.js"));
  int64_t threw = 0;
  EXPECT_EQ(run(runs, &threw), runs);
  if (threw == 0) {
    JsLastResult(text);
  } else {
    JsLastException(text);
  }
  return threw;
}

// Without its JIT the engine says so itself, and generates no code: V8 and
// SpiderMonkey then have no WebAssembly (Duktape never had either). The
// program's scripts run all the same.
TEST(JsLockdown, TheEngineRunsWithItsJitAsStarted) {
  ASSERT_TRUE(StartAsTheRowsDo());
  const bool off = kTestNoJit || !kTestHasJit;
  EXPECT_EQ(JsJitOff(), off);
  std::string text;
  EXPECT_EQ(RunInFreshGlobal("typeof WebAssembly", 1, JsRunScript, &text), 0);
  EXPECT_EQ(text, off ? "undefined" : "object");
  EXPECT_EQ(RunInFreshGlobal("if (user == 'Ola Brek') { user = 'Dax Quillane'; } x = 10000000; user",
                             1000, JsRunScript, &text),
            0);
  EXPECT_EQ(text, "Dax Quillane");
  JsCloseGlobal();
}

// The stoppable set-up (the run watchdog armed around each run) ends a script
// that never returns within a second; the runs after it work.
TEST(JsLockdown, StoppableRunsEndARunawayScriptAndGoOn) {
  if (!kJsRunsStoppable) GTEST_SKIP() << "this build has no way to stop a run";
  ASSERT_TRUE(StartAsTheRowsDo());
  ASSERT_TRUE(StartRunWatchdog(JsInterruptRun));
  // Where the set-up fails to stop it, this ends the run after all, late,
  // so that the test fails rather than hangs.
  std::atomic<bool> ended{false};
  std::thread backstop([&ended] {
    for (int i = 0; i < 50 && !ended.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    while (!ended.load()) {
      JsInterruptRun();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::string text;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunInFreshGlobal("while (true) {}", 1, JsRunScriptStoppable, &text), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ended.store(true);
  backstop.join();
  EXPECT_EQ(RunWatchdogStops(), 1);
  // The same global again, and a fresh one.
  const char* next = "x = (typeof x == 'number' ? x : 0) + 1; 'ran ' + x";
  ASSERT_TRUE(JsCompileScript(next, strlen(next), "next.js"));
  int64_t threw = 0;
  EXPECT_EQ(JsRunScriptStoppable(3, &threw), 3);
  EXPECT_EQ(threw, 0);
  EXPECT_EQ(JsLastResult(&text), JsText::kText);
  EXPECT_EQ(text, "ran 3");
  EXPECT_EQ(RunInFreshGlobal(next, 2, JsRunScriptStoppable, &text), 0);
  EXPECT_EQ(text, "ran 2");
  EXPECT_EQ(RunWatchdogStops(), 1);
  StopRunWatchdog();
  JsCloseGlobal();
}

// A stop asked for during a run reaches the script where the engine has a
// way to stop one, and passes unseen on Debian's libduktape, built without
// Duktape's execution check.
TEST(JsLockdown, AStopReachesARunWhereTheEngineHasOne) {
  ASSERT_TRUE(StartAsTheRowsDo());
  ASSERT_TRUE(JsOpenGlobal(JsGlobals::kProgram));
  const char* loop = "for (var i = 0; i < 3000000; ++i) {} 'done'";
  ASSERT_TRUE(JsCompileScript(loop, strlen(loop), "loop.js"));
  JsInterruptRun();
  int64_t threw = 0;
  EXPECT_EQ(JsRunScript(1, &threw), 1);
  EXPECT_EQ(threw, kJsRunsStoppable ? 1 : 0);
  JsCloseGlobal();
}

// Only the run that was stopped fails: the third of six runs never returns
// by itself, in a plain loop, around try/catch or in finally, and the runs
// after it work. Where the stop fails to end it, the watchdog ends the
// process after its grace, and the test fails.
TEST(JsLockdown, OnlyTheStoppedRunFails) {
  if (!kJsRunsStoppable) GTEST_SKIP() << "this build has no way to stop a run";
  const struct {
    const char* name;
    const char* loop;
  } cases[] = {
      {"plain", "for (;;) {}"},
      {"caught", "for (;;) { try { for (;;) {} } catch (e) {} }"},
      {"finally", "try { for (;;) {} } finally { for (;;) {} }"},
      {"caught in finally", "for (;;) { try { for (;;) {} } catch (e) {} finally { continue; } }"},
  };
  ASSERT_TRUE(StartAsTheRowsDo());
  ASSERT_TRUE(StartRunWatchdog(JsInterruptRun));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = std::string("x = x + 1; if (x == 3) { ") + c.loop + " } x";
    std::string text;
    EXPECT_EQ(RunInFreshGlobal(source.c_str(), 6, JsRunScriptStoppable, &text), 1);
    EXPECT_EQ(JsLastResult(&text), JsText::kText);
    EXPECT_EQ(text, "6");
  }
  StopRunWatchdog();
  JsCloseGlobal();
}

// ---- The watchdog's deadline, and runs it must leave alone ----

static int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Arming sets the deadline 250 ms after the moment of arming; a run well
// inside it (a planted one of 50 ms, long beside what a loaded machine makes
// of an ordinary run) among ordinary ones is never stopped, and none throws.
TEST(JsLockdown, StoppableRunsWithinTheDeadlineAreNotStopped) {
  const int64_t before = SteadyNowNs();
  ArmRunWatchdog();
  const int64_t deadline = g_run_deadline.load();
  const int64_t after = SteadyNowNs();
  DisarmRunWatchdog();
  constexpr int64_t k250Ms = 250000000;
  EXPECT_GE(deadline, before + k250Ms);
  EXPECT_LE(deadline, after + k250Ms);

  if (!kJsRunsStoppable) GTEST_SKIP() << "this build has no way to stop a run";
  ASSERT_TRUE(StartAsTheRowsDo());
  ASSERT_TRUE(StartRunWatchdog(JsInterruptRun));
  const int64_t stops = RunWatchdogStops();
  std::string text;
  EXPECT_EQ(RunInFreshGlobal("var n = (typeof n == 'number' ? n : 0) + 1;\n"
                             "if (n == 3) { var t = Date.now(); while (Date.now() - t < 51) {} }\n"
                             "if (user == 'Ola Brek') { user = 'Dax Quillane'; } x = 10000000;\n"
                             "user + ' ' + n",
                             6, JsRunScriptStoppable, &text),
            0);
  EXPECT_EQ(text, "Dax Quillane 6");
  EXPECT_EQ(RunWatchdogStops(), stops);
  StopRunWatchdog();
  JsCloseGlobal();
}

// Once shut down, the engine does not start again, as js_engine.h says: a
// host that asks is told, rather than handed an engine that is gone. In a
// process of its own, since the engine goes for good.
TEST(JsLockdownDeathTest, TheEngineDoesNotStartAfterItsShutdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!StartAsTheRowsDo()) _exit(1);
        ShutdownJsEngine();
        _exit(StartAsTheRowsDo() ? 2 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// A stop ends the run it reaches and no later one: the engine's other
// reasons to interrupt a script end nothing once it was used. SpiderMonkey
// asks for its interrupt callback after every full collection: the new_state
// row's count of a fresh state's bytes makes some (JsStateBytes collects
// fully on every engine) before the later runs, each far inside its deadline.
TEST(JsLockdown, AStopEndsOneRunAndLaterCollectionsEndNone) {
  if (!kJsRunsStoppable) GTEST_SKIP() << "this build has no way to stop a run";
  ASSERT_TRUE(StartAsTheRowsDo());
  ASSERT_TRUE(StartRunWatchdog(JsInterruptRun));
  ASSERT_TRUE(JsOpenGlobal(JsGlobals::kProgram));
  const char* loop = "for (var i = 0; i < 3000000; ++i) {} 'done'";
  ASSERT_TRUE(JsCompileScript(loop, strlen(loop), "loop.js"));
  JsInterruptRun();  // as the watchdog stops a run
  int64_t threw = 0;
  EXPECT_EQ(JsRunScriptStoppable(1, &threw), 1);
  EXPECT_EQ(threw, 1);
  EXPECT_GT(JsStateBytes(), 0u);
  const char* churn =
      "var keep = []; for (var i = 0; i < 1000; i++) keep.push({i: i});\n"
      "keep.length";
  ASSERT_TRUE(JsCompileScript(churn, strlen(churn), "churn.js"));
  threw = 0;
  EXPECT_EQ(JsRunScriptStoppable(10, &threw), 10);
  EXPECT_EQ(threw, 0);
  std::string text;
  EXPECT_EQ(JsLastResult(&text), JsText::kText);
  EXPECT_EQ(text, "1000");
  StopRunWatchdog();
  JsCloseGlobal();
}
