// V8's run in this process: its version, the stack and lexical names across
// runs, and the binding styles tallyrig-precise measures.
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#include "e2e.h"
#include "host_state.h"
#include "js_engine.h"
#include "js_support.h"
#include "v8_internal.h"


TEST(V8Library, IsTheVersionTheHeadersDescribe) {
  std::string want =
      std::to_string(V8_MAJOR_VERSION) + "." + std::to_string(V8_MINOR_VERSION) + ".";
  std::string got = v8::V8::GetVersion();
  EXPECT_EQ(got.compare(0, want.size(), want), 0) << got;
  EXPECT_EQ(want, "10.2.");
}

// Tests that start V8 in this process shut it down at the end, as the program
// does, so that leak checkers see V8's memory released.
class V8Shutdown : public testing::Environment {
  void TearDown() override { ShutdownV8(); }
};
static testing::Environment* const g_v8_shutdown =
    testing::AddGlobalTestEnvironment(new V8Shutdown);

// The first run of a script with top-level lexical names runs it whole; the
// later ones stop on the redeclaration before their first statement.
TEST(JsRun, LexicalScriptRunsOnceThenFailsEachTime) {
  std::string out = RunJsHere("x = x + 7; let a = 1;", 5);
  EXPECT_EQ(g_x, 7);
  EXPECT_EQ(JsPart(out).after, "SyntaxError: Identifier 'a' has already been declared\n");
}

// Runs script runs times in a fresh context of the given binding style, from
// the initial name and x; gives the last run's result as text, or "threw "
// and its exception.
static std::string RunInStyle(BindingStyle style, const std::string& script, int runs) {
  StartV8();
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);
  v8::Local<v8::Context> context;
  if (!NewBenchmarkContext(g_isolate, style).ToLocal(&context)) return "no context";
  v8::Context::Scope context_scope(context);
  ResetHostState();
  v8::TryCatch try_catch(g_isolate);
  CompiledScript compiled;
  v8::Local<v8::String> source;
  if (!NewSourceString(g_isolate, script.data(), script.size()).ToLocal(&source) ||
      !CompileScript(g_isolate, context, source, v8::String::NewFromUtf8Literal(g_isolate, "t.js"),
                     &compiled)) {
    return "does not compile";
  }
  v8::MaybeLocal<v8::Value> result;
  for (int i = 0; i < runs; ++i) result = RunV8Iteration(&compiled, context);
  v8::Local<v8::Value> value;
  v8::Local<v8::String> text;
  if (!result.ToLocal(&value)) {
    return "threw " + (try_catch.Exception()->ToString(context).ToLocal(&text)
                           ? V8OneByteText(g_isolate, text)
                           : std::string("?"));
  }
  return value->ToString(context).ToLocal(&text) ? V8OneByteText(g_isolate, text) : "?";
}

// Every binding style gives a script the values the program's accessors give.
TEST(JsBindingStyles, GiveScriptsTheProgramsValues) {
  const std::string example =
      "if (user == 'Ola Brek') { user = 'Dax Quillane'; }\n"
      "x = 10000000;\n"
      "user + ':' + x";
  const std::string conversions =
      "var r = [typeof user, user, typeof x, x];\n"
      "var calls = 0; x = {valueOf() { calls++; return 3 }}; user = {toString() { calls++; "
      "return 'u' }};\n"
      "r.push(calls, x, user);\n"
      "x = 12.7; r.push(x); x = 4294967297; r.push(x); x = '7'; r.push(x, typeof x);\n"
      "user = 42; r.push(user, typeof user); user = 'a\\u0000b\\u0141'; r.push(user);\n"
      "try { x = {valueOf() { throw 1 }} } catch (e) { r.push('x threw ' + e, x) }\n"
      "try { user = {toString() { throw 2 }} } catch (e) { r.push('user threw ' + e, user) }\n"
      "r.push(plus(2, 3), typeof print, (function() { return this.user + this.x })());\n"
      "r.join()";
  const struct {
    const char* name;
    const std::string& script;
    int runs;
  } scripts[] = {{"example", example, 3},
                 {"conversions", conversions, 2},
                 // A store's first run takes another path through V8 than later ones.
                 {"conversions, first run", conversions, 1}};
  for (const auto& s : scripts) {
    const std::string want = RunInStyle(BindingStyle::kAccessor, s.script, s.runs);
    EXPECT_NE(want.rfind("threw ", 0), 0u) << s.name << ": " << want;
    for (int i = 1; i < kBindingStyleCount; ++i) {
      EXPECT_EQ(RunInStyle(static_cast<BindingStyle>(i), s.script, s.runs), want)
          << s.name << " under " << kBindingStyleNames[i];
    }
  }
  EXPECT_EQ(RunInStyle(BindingStyle::kAccessor, example, 3), "Dax Quillane:10000000");
}

// What a script can observe about the property, each style as docs/bench.md's
// table of styles says: own or not and its descriptor after a store, what delete does, whether
// a store through an object that inherits from the global reaches the host
// (an accessor's setter does, a data property gets shadowed), and whether
// `var x` shadows it.
TEST(JsBindingStyles, ShowThePropertyAsTheirRowSays) {
  const std::string property =
      "x = 1; var d = Object.getOwnPropertyDescriptor(this, 'x');\n"
      "(Object.getOwnPropertyNames(this).indexOf('x') >= 0 ? 'own' : 'not own') + ', ' +\n"
      "(d === undefined ? 'undefined' : 'get' in d ? 'accessor ' + typeof d.get + ' ' + typeof "
      "d.set : 'data' + (d.enumerable ? ' enumerable' : ' not enumerable'))";
  const std::string deleted = "delete x; typeof x";
  const std::string inherited = "var o = Object.create(this); o.x = 6; x + ':' + o.x";
  const std::string shadowed = "var x; x = 5; String(x)";
  const struct {
    BindingStyle style;
    const char* property;
    const char* deleted;
    const char* inherited;
    int32_t x_after_var;  // the host's x after `var x; x = 5`
  } rows[] = {
      {BindingStyle::kAccessor, "own, data enumerable", "undefined", "6:6", 5},
      {BindingStyle::kNativeData, "own, data enumerable", "undefined", "0:6", 5},
      {BindingStyle::kAccessorPair, "own, accessor function function", "undefined", "6:6", 5},
      {BindingStyle::kInterceptor, "not own, data not enumerable", "number", "0:6", 5},
      {BindingStyle::kPrototypeAccessor, "not own, undefined", "number", "6:6", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(kBindingStyleNames[static_cast<int>(r.style)]);
    EXPECT_EQ(RunInStyle(r.style, property, 1), r.property);
    EXPECT_EQ(RunInStyle(r.style, deleted, 1), r.deleted);
    EXPECT_EQ(RunInStyle(r.style, inherited, 1), r.inherited);
    RunInStyle(r.style, shadowed, 1);
    EXPECT_EQ(g_x, r.x_after_var);
  }
}

// Rebinding the compiled script every run doubles the cost of a run, so only
// a script that declares top-level let, const or class names takes that path.
TEST(JsRun, OnlyTopLevelLexicalNamesRebind) {
  const struct {
    const char* script;
    bool rebind;
  } cases[] = {
      {"var a = 1", false},
      {"x = 1; function f() { return 1 }", false},
      {"// let a = 1\nvar b = 1", false},
      {"/* const c = 1; */ 1", false},
      {"var s = 'let a = 1; class K {}'", false},
      {"{ let a = 1; const b = 2; class K {} }", false},
      {"function f() { let a = 1; const b = 2; return a + b }", false},
      {"var g = () => { class K {} return K }", false},
      {"let a = 1", true},
      {"var n = 1; const c = n", true},
      {"class K {}", true},
      {"x = 1;\nlet late = 2", true},
  };
  StartV8();
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);
  v8::Local<v8::Context> context = NewBenchmarkContext(g_isolate).ToLocalChecked();
  v8::Context::Scope context_scope(context);
  for (const auto& c : cases) {
    v8::TryCatch try_catch(g_isolate);
    CompiledScript compiled;
    v8::Local<v8::String> source =
        NewSourceString(g_isolate, c.script, strlen(c.script)).ToLocalChecked();
    ASSERT_TRUE(CompileScript(g_isolate, context, source,
                              v8::String::NewFromUtf8Literal(g_isolate, "t.js"), &compiled))
        << c.script;
    EXPECT_EQ(compiled.rebind, c.rebind) << c.script;
  }
}
