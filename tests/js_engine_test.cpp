// What every JavaScript engine's run does alike, in this process, on the
// engine the test is linked with (v8_test, sm_test and duk_test each run it).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "js_engine.h"
#include "js_support.h"

// The engine's own text for a stack overflow.
static std::string StackOverflowText() {
  if (strcmp(kJsEngineName, "SpiderMonkey") == 0) return "InternalError: too much recursion\n";
  if (strcmp(kJsEngineName, "Duktape") == 0) return "RangeError: callstack limit\n";
  return "RangeError: Maximum call stack size exceeded\n";
}

// Each overflow of the stack takes milliseconds, so a few iterations of the
// real loop stand for the program's 100000.
TEST(JsEngineRun, StackOverflowIsTheLastRunsException) {
  ExpectJsRuns({
      {"the last run overflows",
       "var n = (typeof n == 'undefined' ? 0 : n) + 1;\n"
       "function f() { return f() + 1 }\n"
       "if (n != 2) f(); 'survived ' + n",
       3, StackOverflowText()},
      {"only earlier runs overflow",
       "var m = (typeof m == 'undefined' ? 0 : m) + 1;\n"
       "function g() { return g() + 1 }\n"
       "if (m < 3) g(); 'survived ' + m",
       3, "script result [survived 3]\n"},
  });
}

// The engine's own count per run (JsStartAllocCount), on scripts of known
// allocation: 2000 small objects kept each run come to 32 KB at least (an
// object of one property takes 16 bytes at the least), 4000 to about twice
// that, and a script that keeps nothing to far less. (Strings' characters
// and array buffers SpiderMonkey keeps on malloc, outside its count.)
static double JsBytesPerRun(const char* script) {
  const int runs = 1000;
  EXPECT_TRUE(StartJsEngine());
  EXPECT_TRUE(JsOpenGlobal(JsGlobals::kProgram));
  EXPECT_TRUE(JsCompileScript(script, strlen(script), "count.js"));
  int64_t threw = 0;
  JsRunScript(10, &threw);  // the script's first runs compile it further
  JsStartAllocCount();
  int made = JsRunScript(runs, &threw);
  JsAllocCount count = JsStopAllocCount();
  EXPECT_EQ(made, runs);
  EXPECT_EQ(threw, 0);
  JsCloseGlobal();
  return count.bytes / runs;
}

TEST(JsEngineCount, BytesPerRunFollowWhatTheScriptKeeps) {
  const char kKeep2000[] = "var a = []; for (var i = 0; i < 2000; i++) a.push({i: i}); a.length";
  const char kKeep4000[] = "var a = []; for (var i = 0; i < 4000; i++) a.push({i: i}); a.length";
  struct Case {
    const char* name;
    const char* script;
    double min_bytes;
    double max_bytes;
  };
  const Case cases[] = {
      {"2000 objects", kKeep2000, 32e3, 2e6},
      {"an addition", "x = x + 1", 0, 2e3},
  };
  for (const Case& c : cases) {
    double bytes = JsBytesPerRun(c.script);
    EXPECT_GE(bytes, c.min_bytes) << c.name;
    EXPECT_LE(bytes, c.max_bytes) << c.name;
  }
  double ratio = JsBytesPerRun(kKeep4000) / JsBytesPerRun(kKeep2000);
  EXPECT_GE(ratio, 1.5);
  EXPECT_LE(ratio, 2.6);
}
