// What every JavaScript engine's run does alike, in this process, on the
// engine the test is linked with (v8_test, sm_test and duk_test each run it).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host_state.h"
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

// States side by side (the states rows): each state counts what it holds on
// its own, about what new_state's fresh state holds, and runs in its own
// global: a run in one state leaves the others as they were.
TEST(JsEngineStates, EachStateHoldsAndRunsItsOwn) {
  ASSERT_TRUE(StartJsEngine());
  const int count = 10;
  const char script[] = "var runs = (typeof runs == 'undefined' ? 0 : runs) + 1;"
                        " if (runs > 1) throw 'ran before'; runs";
  size_t fresh = JsStateBytes();
  size_t before = JsEngineBytes();
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(JsAddState(script, strlen(script), "states.js")) << i;
  }
  size_t after = JsEngineBytes();
  ASSERT_GT(after, before);
  double per_state = static_cast<double>(after - before) / count;
  EXPECT_GE(per_state, 1e3);
  EXPECT_LE(per_state, 20e6);
  EXPECT_NEAR(per_state, static_cast<double>(fresh), 0.25 * static_cast<double>(fresh));
  for (int i = 0; i < count; ++i) EXPECT_TRUE(JsRunState(i)) << i;  // each state's first run
  EXPECT_FALSE(JsRunState(3));                                      // and its second
  const char broken[] = "var (";
  EXPECT_FALSE(JsAddState(broken, strlen(broken), "broken.js"));
  JsDropStates();
}

// The host bindings of states run in turn read the host state each time
// (Duktape keeps the user string it made in each heap).
TEST(JsEngineStates, BindingsWorkInEveryStateInTurn) {
  ASSERT_TRUE(StartJsEngine());
  ResetHostState();
  const char script[] = "if (user != 'Ola Brek') throw 'user is ' + user; x = x + 1";
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(JsAddState(script, strlen(script), "turn.js")) << i;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(JsRunState(i)) << round << " " << i;
  }
  EXPECT_EQ(g_x, 15);
  JsDropStates();
}
