// Duktape's run in this process, with a small heap so that it fills quickly;
// later runs in the process still work.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e.h"
#include "host_state.h"
#include "duk_internal.h"
#include "js_engine.h"
#include "js_lines.h"
#include "js_support.h"

constexpr size_t kSmallHeap = 32u << 20;

// Every heap of the process gets the small cap.
class DuktapeProcess : public testing::Environment {
  void SetUp() override { StartJsEngine(JsLimits{kSmallHeap, 0}); }
  void TearDown() override { ShutdownJsEngine(); }
};
static testing::Environment* const g_duk_process =
    testing::AddGlobalTestEnvironment(new DuktapeProcess);


TEST(DuktapeRun, RunsStopWhenTheHeapIsFullAndLaterRunsWork) {
  const std::string heap = std::string(JsStopLine(JsStop::kHeapFull)) + "\n";
  const std::vector<JsRunCase> runs = {
      {"heap kept across runs",
       "var keep = typeof keep == 'undefined' ? [] : keep;"
       "for (var i = 0; i < 1e4; i++) keep.push({a: i, b: 's' + i}); keep.length",
       1000, heap},
      {"a normal script afterwards", "var n = (typeof n == 'undefined' ? 0 : n) + 1; n", 1000,
       "script result [1000]\n"},
      // Each error caught goes on to the next allocation; the stop check does not.
      {"filled within one run, every error caught",
       "var a = []; for (;;) { try { a.push([a.length]) } catch (e) {} }", 1000, heap},
      {"typed arrays live in the heap too",
       "var bs = bs || []; bs.push(new Uint8Array(1 << 20)); bs.length", 1000, heap},
      {"one allocation past the cap", "new Uint8Array(64 << 20).length", 10, heap},
      {"and again a normal one", "'fine'", 10, "script result [fine]\n"},
      // JSON.stringify writes into a buffer that is resized as it grows;
      // each run's buffer is let go, so only its last size was ever there.
      {"a buffer grown and let go each run", "JSON.stringify('x'.repeat(4e4)).length", 1000,
       "script result [40002]\n"},
  };
  ExpectJsRuns(runs);
}

// Duktape collects all its garbage ten times before each refusal reaches the
// script, which takes seconds on a full heap of the program's size: the stop
// comes before the script's next instruction, not 256K instructions later.
TEST(DuktapeRun, ARefusalStopsTheScriptAtOnce) {
  std::string out =
      RunJsHere("for (;;) { try { new Uint8Array(64 << 20) } catch (e) { x = x + 1 } }", 10);
  EXPECT_EQ(JsEnginePart(out).after, std::string(JsStopLine(JsStop::kHeapFull)) + "\n");
  EXPECT_LE(g_x, 1);
}

// Script code the heap runs as it goes (a finalizer) ends at the stop check
// too, so the run ends.
TEST(DuktapeRun, AFinalizerThatNeverReturnsEndsWithTheHeap) {
  std::string out = RunJsHere(
      "var kept = kept || {}; Duktape.fin(kept, function () { for (;;) {} }); 'kept'", 10);
  EXPECT_EQ(JsEnginePart(out).after, "script result [kept]\n");
}

// A watchdog's stop ends the running script, and every later run of the same
// global stops the same way; the next global starts anew.
TEST(DuktapeRun, AStopRequestEndsEveryRun) {
  std::thread watchdog([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    JsInterruptRun();
  });
  std::string out = RunJsHere("var n = (n || 0) + 1; for (;;) {}", 3);
  watchdog.join();
  EXPECT_EQ(JsEnginePart(out).after, "RangeError: execution timeout\n");
  out = RunJsHere("'runs again'", 1);
  EXPECT_EQ(JsEnginePart(out).after, "script result [runs again]\n");
}

// A valueOf that reads x sees the value x had, and one that throws leaves 0.
TEST(DuktapeRun, XSetterConvertsBeforeItStores) {
  std::string out = RunJsHere(
      "x = 5; x = {valueOf: function () { return x + 1 }}; var r = [x];"
      " try { x = {valueOf: function () { throw 'no' }} } catch (e) { r.push(e, x) } r.join()",
      2);
  EXPECT_EQ(JsEnginePart(out).after, "script result [6,no,0]\n");
}

// A second heap made while one is open (new_state's) keeps a count of its
// own: the open heap's cap still counts what it held before, and the fresh
// heap's bytes leave out what the open one holds.
TEST(DuktapeHeapCount, TwoHeapsAliveKeepTheirOwnCounts) {
  ASSERT_TRUE(JsOpenGlobal(JsGlobals::kProgram));
  const char script[] = "var keep = keep || []; keep.push(new Uint8Array(12 << 20)); keep.length";
  ASSERT_TRUE(JsCompileScript(script, sizeof script - 1, "keep.js"));
  int64_t threw = 0;
  EXPECT_EQ(JsRunScript(2, &threw), 2);  // 24 MB of the 32 MB cap
  EXPECT_EQ(JsRunsStopped(), JsStop::kNone);
  size_t fresh = JsStateBytes();
  EXPECT_GT(fresh, 0u);
  EXPECT_LT(fresh, size_t{1} << 20);
  JsRunScript(1, &threw);  // 36 MB
  EXPECT_EQ(JsRunsStopped(), JsStop::kHeapFull);
  JsCloseGlobal();
}
