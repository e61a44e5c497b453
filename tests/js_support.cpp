// Runs the linked engine's JavaScript benchmark in this process (js_support.h).
#include "js_support.h"

#include <gtest/gtest.h>

#include "js_engine.h"

std::string RunJsHere(const std::string& script, int iterations) {
  // Only stdout is returned; whatever the run wrote to stderr is dropped here.
  return RunHere("script.js", script, [&] { RunJsBenchmark(iterations); }).out;
}

JsOutput JsEnginePart(const std::string& out) {
  // JsPart's default label fits only V8; with Duktape linked, this looks for "Duktape total
  // execution time:".
  return JsPart(out, std::string(kJsEngineName) + " total execution time:");
}

void ExpectJsRuns(const std::vector<JsRunCase>& cases) {
  for (const JsRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = RunJsHere(c.script, c.iterations);
    JsOutput js = JsEnginePart(out);
    // EXPECT rather than ASSERT, so a failing case still lets the later ones run.
    EXPECT_TRUE(js.report) << out;
    EXPECT_EQ(js.after, c.after);
  }
}
