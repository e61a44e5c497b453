// SpiderMonkey's run in this process, with a small heap and a small budget
// outside it, so that both fill quickly; later runs in the process still work.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jsapi.h>

#include "e2e.h"
#include "host_state.h"
#include "js_engine.h"
#include "js_lines.h"
#include "js_support.h"
#include "mono_clock.h"
#include "sm_internal.h"


class SpiderMonkeyProcess : public testing::Environment {
  void SetUp() override { StartJsEngine(JsLimits{64u << 20, 64u << 20}); }
  void TearDown() override { ShutdownJsEngine(); }
};
static testing::Environment* const g_sm_process =
    testing::AddGlobalTestEnvironment(new SpiderMonkeyProcess);

TEST(SpiderMonkeyRun, RunsStopWhenMemoryIsUsedUpAndLaterRunsWork) {
  const std::string heap = std::string(JsStopLine(JsStop::kHeapFull)) + "\n";
  const std::string external = std::string(JsStopLine(JsStop::kExternalFull)) + "\n";
  const std::vector<JsRunCase> runs = {
      {"heap kept across runs",
       "var keep = typeof keep == 'undefined' ? [] : keep;"
       "for (var i = 0; i < 1e5; i++) keep.push({a: i, b: 's' + i}); keep.length",
       1000, heap},
      {"a normal script afterwards", "var n = (typeof n == 'undefined' ? 0 : n) + 1; n", 1000,
       "script result [1000]\n"},
      {"heap filled within one run", "var a = []; for (;;) a.push([a.length]);", 1000, heap},
      {"and again a normal one", "'fine'", 10, "script result [fine]\n"},
      {"array buffers kept across runs",
       "var bs = bs || []; bs.push(new Uint8Array(8 << 20)); bs.length", 100, external},
      {"garbage buffers past the budget between collections",
       "for (var i = 0; i < 8; i++) new Uint8Array(40 << 20); 'done'", 10,
       "script result [done]\n"},
      // The first run's buffers are garbage now.
      {"a later run allocates again", "new Uint8Array(48 << 20).fill(1).length", 3,
       "script result [50331648]\n"},
      {"wasm memories kept across runs",
       "var ms = ms || []; ms.push(new WebAssembly.Memory({initial: 16})); ms.length", 1000,
       external},
      {"a normal one after that", "'still fine'", 10, "script result [still fine]\n"},
  };
  ExpectJsRuns(runs);
}

// Through a builtin, whose native frames only the stack quota bounds (the
// plain overflow is in js_engine_test.cpp).
TEST(SpiderMonkeyRun, StackOverflowThroughABuiltin) {
  std::string out = RunJsHere("function h() { return [1].map(h) } h()", 1);
  EXPECT_EQ(JsEnginePart(out).after, "InternalError: too much recursion\n");
}

// The accessors are accessor properties, the functions writable data
// properties, all of them deletable; the run starts from the initial name and x.
TEST(SpiderMonkeyRun, GlobalsAsAScriptSeesThem) {
  std::string out = RunJsHere(
      "var d = Object.getOwnPropertyDescriptor(this, 'user');\n"
      "var p = Object.getOwnPropertyDescriptor(this, 'plus');\n"
      "[typeof d.get, typeof d.set, d.enumerable, d.configurable, p.writable, p.enumerable,"
      " p.configurable, user, x].join()",
      2);
  EXPECT_EQ(JsEnginePart(out).after,
            "script result [function,function,true,true,true,true,true,Ola Brek,0]\n");
}

// A script's first line is line 1, in its errors' lineNumber and stack.
TEST(SpiderMonkeyRun, TheFirstLineIsLineOne) {
  std::string out = RunJsHere(
      "var e = new Error();\n"
      "var f = (function() { return new Error() })();\n"
      "[e.lineNumber, f.lineNumber, /script\\.js:1:/.test(e.stack), /script\\.js:2:/.test(f.stack)]"
      ".join()",
      1);
  EXPECT_EQ(JsEnginePart(out).after, "script result [1,2,true,true]\n");
}

// A promise chain of a million jobs, each queueing the next and keeping
// nothing, runs to its end in the 64 MB heap: the queue lets go of the jobs
// it has run.
TEST(SpiderMonkeyRun, ALongPromiseChainKeepsNothingItRan) {
  ExpectJsRuns({
      {"a chain of a million jobs",
       "var n; if (n === undefined) { n = 0; var step = function () {"
       " if (++n < 1e6) Promise.resolve().then(step); }; step(); } 'chained ' + n",
       2, "script result [chained 1000000]\n"},
  });
}

// A WeakRef's target is kept alive only until the run that made it ends: a
// script that makes a WeakRef to a fresh target every run, and keeps nothing
// else of it, never fills the heap (3000 targets of 1000 objects are more
// than the test's 64 MB heap).
TEST(SpiderMonkeyRun, WeakRefTargetsAreLetGoAfterTheirRun) {
  ExpectJsRuns({{"a WeakRef to a fresh target every run",
                 "var t = []; for (var i = 0; i < 1000; i++) t.push({i: i});\n"
                 "var r = new WeakRef(t); t = null; 'let go'",
                 3000, "script result [let go]\n"}});
}

// The latency row's log of collections (JsWatchCollections): every full
// collection's slice begins with a nursery collection, which is part of the
// slice's pause and not logged apart; nursery collections between slices are
// logged. So no two logged pauses overlap.
TEST(SpiderMonkeyCollections, ANurseryCollectionInsideASliceIsPartOfIt) {
  ASSERT_TRUE(JsOpenGlobal(JsGlobals::kProgram));
  const char* churn =
      "var keep = []; for (var i = 0; i < 200000; i++) keep.push({i: i}); keep.length";
  ASSERT_TRUE(JsCompileScript(churn, strlen(churn), "churn.js"));
  std::vector<GcPause> pauses(4096);
  GcLog log;
  log.pauses = pauses.data();
  log.capacity = pauses.size();
  ASSERT_TRUE(JsWatchCollections(&log));
  int64_t threw = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(JsRunScript(2, &threw), 2);
    JS_GC(g_sm_context);  // one slice, with the nursery the runs left in it
  }
  JsUnwatchCollections();
  JsCloseGlobal();
  EXPECT_EQ(threw, 0);
  EXPECT_GE(log.count, 3u);
  for (size_t j = 1; j < log.count; ++j) {
    EXPECT_GT(log.pauses[j].start_ns, log.pauses[j - 1].end_ns)
        << "pauses " << j - 1 << " and " << j;
  }
}
