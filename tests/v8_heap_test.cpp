// Heap exhaustion in a process that goes on using V8 afterwards, with a small
// heap so that it fills quickly.

#include <string>

#include <gtest/gtest.h>

#include "e2e.h"
#include "js_engine.h"
#include "v8_internal.h"
#include "js_support.h"

TEST(JsHeap, ExhaustionStopsTheRunAndLaterRunsWork) {
  StartV8(64u << 20);
  const std::string exhausted =
      "Error: JavaScript heap out of memory; the remaining runs were stopped\n";
  const struct {
    const char* name;
    const char* script;
    std::string after;
  } runs[] = {
      {"kept across runs",
       "var keep = typeof keep == 'undefined' ? [] : keep; var n = (typeof n == 'undefined' ? 0 : "
       "n) + 1;"
       "for (var i = 0; i < 1e5; i++) keep.push({a: i, b: 's' + i}); n",
       exhausted},
      {"a normal script afterwards", "var n = (typeof n == 'undefined' ? 0 : n) + 1; n",
       "script result [1000]\n"},
      {"filled within one run", "var a = []; for (;;) a.push([a.length]);", exhausted},
      {"and again a normal one", "'fine'", "script result [fine]\n"},
      // One operation that allocates far past the limit before it returns.
      {"filled by one builtin", "var big = new Array(8e6).fill(1.5); big.length", exhausted},
      {"a normal one after that", "'still fine'", "script result [still fine]\n"},
      // Only the last run's result is kept: 1000 of these are 80 MB.
      {"a fresh array each run, not kept", "({a: new Array(1e4).fill(0.5)})",
       "script result [[object Object]]\n"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    std::string out = RunJsHere(r.script, 1000);
    JsOutput js = JsPart(out);
    EXPECT_TRUE(js.report) << out;
    EXPECT_EQ(js.after, r.after);
  }
  ShutdownV8();
}
