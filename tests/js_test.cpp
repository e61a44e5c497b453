// The JavaScript programs end to end, one table run on every engine's
// program: results and exceptions, failures before the run, the order of
// lines, memory filled, large scripts.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e.h"
#include "host_state.h"
#include "js_lines.h"
#include "memory_budget.h"

// The end-to-end tables run through the program with each JavaScript engine.

// Runs the engine's program with only script.js; its JavaScript part, the
// exit status checked.
static JsOutput RunJsProgram(const JsEngine& engine, const std::optional<std::string>& script) {
  ProgramRun run = RunProgram(std::nullopt, script, engine.program);
  EXPECT_EQ(run.status, 0);
  JsOutput js = JsPart(run.out, engine.label);
  EXPECT_NE(run.out.find("c total execution time:"), std::string::npos) << run.out;
  return js;
}

// What the case named prints on this engine: want, or the engine's own
// text where docs/engines.md lists a difference.
static std::string Want(const JsEngine& engine_run, const std::string& name,
                        const std::string& want) {
  // By engine, then by case name.
  static const std::map<std::string, std::map<std::string, std::string>> differences = {
      {"SpiderMonkey",
       {
           {"syntax error", "SyntaxError: expected expression, got '='\n"},
           {"binary garbage", "SyntaxError: illegal character U+0001\n"},
           {"top-level let", "SyntaxError: redeclaration of let a\n"},
           {"top-level class and const", "SyntaxError: redeclaration of let K\n"},
           {"bytes that are not UTF-8 read back",
            "script result [fffd fffd fffd 61 d83d de00 fffd fffd fffd fffd 7a fffd fffd fffd "
            "fffd fffd fffd fffd]\n"},
           {"user is an accessor property", "script result [function,undefined,true,true]\n"},
       }},
      {"Duktape",
       {
           {"syntax error", "SyntaxError: parse error (line 1, end of input)\n"},
           {"binary garbage", "SyntaxError: source decode failed (line 0)\n"},
           {"wasm memories", "ReferenceError: identifier 'WebAssembly' undefined\n"},
           {"a /proc file", "ReferenceError: identifier 'tallyrig' undefined\n"},
           {"promise jobs after each run", "ReferenceError: identifier 'Promise' undefined\n"},
           {"promise jobs after a run that throws",
            "ReferenceError: identifier 'Promise' undefined\n"},
           {"a promise job only in the last run",
            "ReferenceError: identifier 'Promise' undefined\n"},
           {"a promise job's exception goes nowhere",
            "ReferenceError: identifier 'Promise' undefined\n"},
           {"WebAssembly.instantiate gives a pending promise",
            "ReferenceError: identifier 'WebAssembly' undefined\n"},
           {"standard globals", "script result [undefined undefined undefined undefined]\n"},
           {"user is an accessor property", "script result [function,undefined,true,true]\n"},
       }},
  };
  auto engine = differences.find(engine_run.name);
  if (engine == differences.end()) return want;
  auto it = engine->second.find(name);
  return it == engine->second.end() ? want : it->second;
}

// The syntax error of a case the engine cannot compile (Duktape is
// ECMAScript 5.1: no let, const or class), or nothing.
static std::optional<std::string> NotCompiled(const JsEngine& engine_run, const std::string& name) {
  static const std::map<std::string, std::map<std::string, std::string>> refused = {
      {"Duktape",
       {
           {"top-level let", "SyntaxError: unterminated statement (line 1)\n"},
           {"top-level class and const", "SyntaxError: parse error (line 1)\n"},
           {"let only in comments, strings and blocks",
            "SyntaxError: unterminated statement (line 2)\n"},
           {"async and await", "SyntaxError: unterminated statement (line 1)\n"},
       }},
  };
  auto engine = refused.find(engine_run.name);
  if (engine == refused.end()) return std::nullopt;
  auto it = engine->second.find(name);
  if (it == engine->second.end()) return std::nullopt;
  return it->second;
}

// The end-to-end tables run through the program with each JavaScript engine.
class JsProgram : public testing::TestWithParam<JsEngine> {
 protected:
  JsOutput RunJsProgram(const std::optional<std::string>& script) {
    return ::RunJsProgram(GetParam(), script);
  }
  std::string Want(const std::string& name, const std::string& want) {
    return ::Want(GetParam(), name, want);
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, JsProgram, testing::ValuesIn(JsEngines()),
                         [](const testing::TestParamInfo<JsEngine>& info) {
                           return info.param.name;
                         });

struct JsResultCase {
  std::string name;
  std::string script;
  std::string after;  // the lines after the V8 report line
};

static const std::vector<JsResultCase>& JsResultCases() {
  static const std::vector<JsResultCase> cases = {
      {"expression", "1 + 1", "script result [2]\n"},
      {"assignment", "x = 10000000", "script result [10000000]\n"},
      {"counter", "var n = (typeof n == 'undefined' ? 0 : n) + 1; n", "script result [100000]\n"},
      {"rename once",
       "var renamed = typeof renamed == 'undefined' ? 0 : renamed;\n"
       "if (user == 'Ola Brek') { user = 'Dax Quillane'; renamed++; }\n"
       "x = 10000000; renamed + ':' + user + ':' + x",
       "script result [1:Dax Quillane:10000000]\n"},
      {"state reset before the run",
       "var first = typeof first == 'undefined' ? user + ':' + x : first; first",
       "script result [Ola Brek:0]\n"},
      {"function declaration only", "function f() { return 1; }", ""},
      {"null result", "null", "script result [null]\n"},
      {"plus",
       "[plus(2, 3), plus(), plus(-1, 0), plus(2147483648, 0), plus('3', '4'), plus(1.9, 1.9),"
       " plus(4294967295, 2), plus(NaN, -Infinity)].join()",
       "script result [5,0,-1,-2147483648,7,2,1,0]\n"},
      {"plus converts in argument order",
       "var order = ''; plus({valueOf() { order += 'a'; return 1 }}, {valueOf() { order += 'b'; "
       "return 2 }}) + order",
       "script result [3ab]\n"},
      {"x conversions",
       "var r = []; x = 12.7; r.push(x); x = 4294967297; r.push(x); x = -2.9; r.push(x);"
       " x = '7'; r.push(x, typeof x); x = undefined; r.push(x); r.join()",
       "script result [12,1,-2,7,number,0]\n"},
      {"number stored as text", "user = 42; typeof user + ':' + user",
       "script result [string:42]\n"},
      {"U+0000 stored as a space", "user = 'a\\u0000b'; user", "script result [a b]\n"},
      {"U+0000 last stored as a space", "user = 'ab\\u0000'; user + ':' + user.length",
       "script result [ab :3]\n"},
      {"characters beyond 8 bits keep their low 8 bits",
       "user = 'a\\u0100b\\u0141'; user + ':' + user.length", "script result [a bA:4]\n"},
      {"8-bit text read back as UTF-8", "user = '\\u00e9'; user.charCodeAt(0) + ':' + user.length",
       "script result [65533:1]\n"},
      {"result line is 8-bit text", "'caf\\u00e9'", "script result [caf\xe9]\n"},
      {"name of 1023 characters", "user = 'n'.repeat(1023); user.length", "script result [1023]\n"},
      {"name of 1024 characters", "user = 'n'.repeat(1024); user.length", "script result [1023]\n"},
      {"name of 100000 characters", "user = 'n'.repeat(100000); user.length + user.slice(-1)",
       "script result [1023n]\n"},
      {"x valueOf throws",
       "x = 5; var e = ''; try { x = {valueOf() { throw 1 }} } catch (err) { e = err } x + ':' + e",
       "script result [0:1]\n"},
      {"user toString throws",
       "user = 'keep'; var e = ''; try { user = {toString() { throw 2 }} } catch (err) { e = err } "
       "user + ':' + e",
       "script result [keep:2]\n"},
      {"plus conversion throws",
       "var e = ''; var r; try { r = plus({valueOf() { throw 3 }}, 4) } catch (err) { e = err } r "
       "+ ':' + e",
       "script result [undefined:3]\n"},
      {"print converts and writes nothing",
       "var called = 0; var r = print(1, 'a', null, {toString() { called++; return 'o' }}); typeof "
       "r + ':' + called",
       "script result [undefined:1]\n"},
      // As ECMAScript's own functions: the first exception ends the call.
      {"print stops at a throwing argument",
       "var called = 0; var e; try { print({toString() { throw 1 }}, {toString() { called++; "
       "return '' }}) } catch (err) { e = err } called + ':' + e",
       "script result [0:1]\n"},
      {"plus stops at a throwing argument",
       "var called = 0; var e; try { plus({valueOf() { throw 'first' }}, {valueOf() { called++; "
       "throw 'second' }}) } catch (err) { e = err } called + ':' + e",
       "script result [0:first]\n"},
      {"globals replaced and deleted",
       "plus = 1; delete print; delete user; delete x;"
       " [plus, typeof print, typeof user].join()",
       "script result [1,undefined,undefined]\n"},
      {"throws every run", "throw new Error('boom')", "Error: boom\n"},
      {"throws a non-Error", "throw 42", "42\n"},
      {"throws only in earlier runs",
       "var n = (typeof n == 'undefined' ? 0 : n) + 1; if (n < 100000) throw 1; n",
       "script result [100000]\n"},
      {"throws only in the last run",
       "var n = (typeof n == 'undefined' ? 0 : n) + 1; if (n == 100000) throw new "
       "TypeError('last'); n",
       "TypeError: last\n"},
      {"first byte zero", std::string("\0throw 1", 8), ""},
      // Top-level lexical names are declared once; every later run fails on them.
      {"top-level let", "let a = 1", "SyntaxError: Identifier 'a' has already been declared\n"},
      {"top-level class and const",
       "var n = (typeof n == 'undefined' ? 0 : n) + 1; class K {} const c = n; c",
       "SyntaxError: Identifier 'K' has already been declared\n"},
      {"let only in comments, strings and blocks",
       "// let us count\nvar m = (typeof m == 'undefined' ? 0 : m) + 1; { let inner = 'const'; } m",
       "script result [100000]\n"},
      {"result cannot become text", "Symbol()", "script result cannot be converted to a string\n"},
      {"exception cannot become text", "throw {toString() { throw 1 }}",
       "(exception cannot be converted to a string)\n"},
      // Stored one byte per character, read back as UTF-8: each maximal
      // invalid part is one U+FFFD, a character past U+FFFF two code units.
      {"bytes that are not UTF-8 read back",
       "user = '\\u00ed\\u00a0\\u0080a\\u00f0\\u009f\\u0098\\u0080\\u00e0\\u0080\\u00c0"
       "\\u00afz\\u00f4\\u0090\\u0080\\u0080\\u00ff\\u00e2\\u0082'; var r = [];"
       " for (var i = 0; i < user.length; i++) r.push(user.charCodeAt(i).toString(16)); r.join(' "
       "')",
       "script result [fffd fffd fffd 61 d83d de00 fffd fffd fffd fffd 7a fffd fffd fffd fffd "
       "fffd fffd]\n"},
      {"characters past U+FFFF are two code units",
       "user = 'a\xf0\x9f\x98\x80"
       "b\\ud83d\\ude00'; var s = '\xf0\x9f\x98\x80';"
       " s.length + ':' + user + ':' + user.length + ':' + s",
       "script result [2:a= b= :6:= ]\n"},
      // The text grows in a buffer that is resized as it goes.
      {"JSON of a long string", "JSON.stringify({a: 'x'.repeat(2000), b: [1, 2, 3]}).length",
       "script result [2020]\n"},
      {"user is an accessor property",
       "var d = Object.getOwnPropertyDescriptor(this, 'user');"
       " [typeof d.get, typeof d.value, d.enumerable, d.configurable].join()",
       "script result [undefined,string,true,true]\n"},
      // Promise jobs run as each run returns: the last run's after its result.
      {"promise jobs after each run",
       "var r = r || []; Promise.resolve(1).then(function() { r.push(1) }); r.length",
       "script result [99999]\n"},
      {"promise jobs after a run that throws",
       "var c = c || 0; Promise.resolve().then(function() { c++ }); throw c", "99999\n"},
      {"a promise job only in the last run",
       "var n = (n || 0) + 1; if (n == 100000) Promise.resolve().then(function() { x = 1 }); n",
       "script result [100000]\n"},
      {"a promise job's exception goes nowhere",
       "Promise.resolve().then(function() { throw new Error('job') }); 'run'",
       "script result [run]\n"},
      {"async and await",
       "var log = log || []; async function f() { log.push('a'); await null; log.push('b') }"
       " f(); log.push('c'); log.slice(-6).join('')",
       "script result [bacbac]\n"},
      // Neither program runs an event loop, so it never settles.
      {"WebAssembly.instantiate gives a pending promise",
       "var got = got || 0; var p = WebAssembly.instantiate(new "
       "Uint8Array([0,97,115,109,1,0,0,0]));"
       " p.then(function() { got++ }, function() { got-- }); got + ':' + (p instanceof Promise)",
       "script result [0:true]\n"},
      {"standard globals",
       "[typeof WeakRef, typeof FinalizationRegistry, typeof SharedArrayBuffer, typeof "
       "Atomics].join(' ')",
       "script result [function function function object]\n"},
  };
  return cases;
}

// Each row on each engine a test of its own, so that ctest runs them side by
// side.
class JsResults : public testing::TestWithParam<std::tuple<JsEngine, size_t>> {};

TEST_P(JsResults, LinesAfterTheReport) {
  const JsEngine& engine = std::get<0>(GetParam());
  const JsResultCase& c = JsResultCases()[std::get<1>(GetParam())];
  JsOutput js = RunJsProgram(engine, c.script);
  if (std::optional<std::string> error = NotCompiled(engine, c.name)) {
    EXPECT_FALSE(js.report);
    EXPECT_EQ(js.before, *error);
    return;
  }
  EXPECT_TRUE(js.report);
  EXPECT_EQ(js.before, "");
  EXPECT_EQ(js.after, Want(engine, c.name, c.after));
}

INSTANTIATE_TEST_SUITE_P(JsProgram, JsResults,
                         testing::Combine(testing::ValuesIn(JsEngines()),
                                          testing::Range(size_t{0}, JsResultCases().size())),
                         [](const testing::TestParamInfo<std::tuple<JsEngine, size_t>>& info) {
                           return std::get<0>(info.param).name + "_" +
                                  RowName(JsResultCases()[std::get<1>(info.param)].name);
                         });

TEST_P(JsProgram, FailuresBeforeTheRun) {
  const std::string missing = "Unable to execute script.js";
  const struct {
    std::string name;
    std::optional<std::string> script;
    std::string before;  // what stands where the V8 lines would
  } cases[] = {
      {"missing", std::nullopt, missing},
      {"empty", "", missing},
      {"syntax error", "x = = 1", "SyntaxError: Unexpected token '='\n"},
      {"binary garbage", std::string("\x01\xff\xfe\x80garbage\x00more", 16),
       "SyntaxError: Invalid or unexpected token\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsOutput js = RunJsProgram(c.script);
    EXPECT_FALSE(js.report);
    EXPECT_EQ(js.before, Want(c.name, c.before));
  }

  ProgramRun run = RunProgramWithFolderAs("script.js", GetParam().program);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(JsPart(run.out, GetParam().label).before, missing);
}

// A script.js whose size stat does not tell (0 for all of these) is read to
// its end all the same, on every engine's program: in one read or in many
// (big.js, far more than a pipe holds at once).
TEST_P(JsProgram, ScriptsThatAreNotRegularFiles) {
  const std::string big = "var s = '" + std::string(200 * 1000, 'y') + "'; s.length";
  const struct {
    std::string name;
    const char* command;  // run in a fresh folder holding big.js, "$0" standing for the program
    std::string after;    // what follows the engine's report line
  } cases[] = {
      {"a pipe", "ln -s /dev/stdin script.js && printf 'x = 7; x' | \"$0\"", "script result [7]\n"},
      {"a FIFO", "mkfifo script.js && { printf 'x = 7; x' >script.js & } && exec \"$0\"",
       "script result [7]\n"},
      {"200 KB through a pipe", "ln -s /dev/stdin script.js && cat big.js | \"$0\"",
       "script result [200000]\n"},
      {"200 KB through a FIFO", "mkfifo script.js && { cat big.js >script.js & } && exec \"$0\"",
       "script result [200000]\n"},
      // The program's own name, as a script: a name nothing defines.
      {"a /proc file", "ln -s /proc/self/comm script.js && exec \"$0\"",
       "ReferenceError: tallyrig is not defined\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/big.js", big);
    ProgramRun run = RunCommandIn(dir, c.command, GetParam().program);
    RemoveTree(dir);
    EXPECT_EQ(run.status, 0);
    JsOutput js = JsPart(run.out, GetParam().label);
    EXPECT_TRUE(js.report) << run.out;
    EXPECT_EQ(js.after, Want(c.name, c.after));
  }
}

// The lines come in the engines' order, and the JavaScript run starts from the
// initial name and x whatever script.lua left in them.
TEST_P(JsProgram, LinesComeInOrderAndJavaScriptStartsAfresh) {
  ProgramRun run = RunProgram(
      "SetUsername('Lua was here') SetX(5) if not done then done = true io.write('lua\\n') end",
      "var first = typeof first == 'undefined' ? user + ':' + x : first; x = 9; first",
      GetParam().program);
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  std::string line;
  const std::string want[] = {"lua", "Lua total execution time:", GetParam().label,
                              "script result [Ola Brek:0]", "c total execution time:"};
  for (const std::string& w : want) {
    ASSERT_TRUE(std::getline(lines, line));
    if (w.back() == ':') {
      EXPECT_TRUE(IsReportLine(line, w)) << line;
    } else {
      EXPECT_EQ(line, w);
    }
  }
  EXPECT_FALSE(std::getline(lines, line));
}

// A script that asks for one array buffer of the size in its first run, and
// says whether it was granted.
static std::string OneArrayBuffer(size_t bytes) {
  return "var r = r || (function () { try { return new ArrayBuffer(" + std::to_string(bytes) +
         ").byteLength > 0 ? 'granted' : 'empty' } catch (e) { return e.name } })(); r";
}

// By default V8 ends the whole process when a script fills its heap, or when
// it has no address space or mappings left for one: a wasm memory reserves
// 4 GiB, and some 32000 kept across runs use up Linux's 65530 mappings. Here
// the run fails instead, the later runs are stopped, and the native run follows.
TEST_P(JsProgram, ExhaustionFailsOnlyTheJavaScriptRun) {
  const struct {
    std::string name;
    std::string script;
    std::string after;
    std::string engines;  // those that run the row ("SpiderMonkey Duktape"); "" for all
    size_t needs_memory;  // of the machine, in bytes
  } cases[] = {
      // V8's heap is sized from this machine's memory, so filling it is a case
      // under an address-space limit (driver_test).
      {"heap",
       "var keep = typeof keep == 'undefined' ? [] : keep;\n"
       "for (var i = 0; i < 1e5; i++) keep.push({a: i, b: 's' + i});\n"
       "keep.length",
       "Error: JavaScript heap out of memory; the remaining runs were stopped\n",
       "SpiderMonkey Duktape", 0},
      // A heap past V8's built-in 1.4 GB holds, where the machine has memory
      // for it (half of 4 GB).
      {"1.6 GB of heap",
       "var keep = keep || []; if (keep.length < 10) keep.push(new Array(2e7).fill(1.5)); "
       "keep.length",
       "script result [10]\n", "V8", size_t{4} << 30},
      {"wasm memories",
       "var ms = ms || []; ms.push(new WebAssembly.Memory({initial: 1})); ms.length",
       std::string(JsStopLine(JsStop::kExternalFull)) + "\n", "", 0},
      // Scripts may take half of the machine's memory, no more; the buffer
      // granted is never touched.
      {"an array buffer of just under half the memory",
       OneArrayBuffer(PhysicalMemory() / 2 - (size_t{64} << 20)), "script result [granted]\n", "V8",
       0},
      {"an array buffer of just over half the memory",
       OneArrayBuffer(PhysicalMemory() / 2 + (size_t{1} << 20)), "script result [RangeError]\n",
       "V8", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.engines.empty() && c.engines.find(GetParam().name) == std::string::npos) continue;
    if (PhysicalMemory() < c.needs_memory) continue;
    JsOutput js = RunJsProgram(c.script);
    EXPECT_TRUE(js.report);
    EXPECT_EQ(js.after, Want(c.name, c.after));
  }
}

TEST_P(JsProgram, LargeScripts) {
  const std::string filler(50 * 1000 * 1000, 'x');
  const struct {
    std::string name;
    std::string script;
    std::string after;
  } cases[] = {
      {"50 MB comment", "/*" + filler + "*/ 'ok'", "script result [ok]\n"},
      {"50 MB string literal", "var big = '" + filler + "'; big.length",
       "script result [50000000]\n"},
      {"text after a zero byte is not compiled", std::string("1 + 1\0throw 1", 13),
       "script result [2]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunJsProgram(c.script).after, Want(c.name, c.after));
  }
}
