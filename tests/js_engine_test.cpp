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

// What one fresh state holds (the new_state row's state_bytes), by the
// engine's own count: one state's, about what docs/bench.md gives (V8's
// 145 KB is one context's growth, measured over several), within a factor
// of two either way.
TEST(JsEngineState, AFreshStateHoldsOneStatesBytes) {
  struct Engine {
    const char* name;
    size_t about;
  } engines[] = {{"V8", 145352}, {"SpiderMonkey", 118784}, {"Duktape", 98606}};
  ASSERT_TRUE(StartJsEngine());
  for (const Engine& e : engines) {
    if (strcmp(kJsEngineName, e.name) != 0) continue;
    size_t bytes = JsStateBytes();
    EXPECT_GE(bytes, e.about / 2);
    EXPECT_LE(bytes, e.about * 2);
    return;
  }
  FAIL() << "no figure for " << kJsEngineName;
}
