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
