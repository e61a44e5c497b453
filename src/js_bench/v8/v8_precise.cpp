// tallyrig-precise's rows of V8's own: the ways user and x can be bound to
// the global object, each timed on script.js and on a script that touches
// only other globals.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "js_engine.h"
#include "js_rows.h"
#include "js_script.h"
#include "v8_internal.h"

// What the binding styles' other_globals rows run: a script that touches only
// globals other than user and x, so that the price a style puts on the rest of
// a script shows.
const char kOtherGlobals[] =
    "v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1; v = 1;\n"
    "plus; plus; plus; plus; plus; plus; plus; plus; plus; plus;";

// script.js, or the other-globals script when source is NULL, with user and
// x bound in the given style.
static void BM_V8Style(benchmark::State& state, BindingStyle style, const char* source) {
  if (!StartRowJsEngine(state)) return;
  if (!V8OpenGlobal(style)) {
    state.SkipWithError("cannot create the V8 context");
    return;
  }
  if (source == NULL) {
    RunOpenJsRow(state, g_js_source, g_js_length, kJsScriptName);
  } else {
    RunOpenJsRow(state, source, strlen(source), "other_globals.js");
  }
  JsCloseGlobal();
}

static void AddV8StyleRows() {
  for (int i = 0; i < kBindingStyleCount; ++i) {
    const std::string style = std::string(kJsRowPrefix) + "/style/" + kBindingStyleNames[i] + "/";
    BindingStyle binding = static_cast<BindingStyle>(i);
    AddRow(style + "run", BM_V8Style, binding, static_cast<const char*>(NULL));
    AddRow(style + "other_globals", BM_V8Style, binding, kOtherGlobals);
  }
}

static const bool g_v8_style_rows = (AddedRows(kJsRows).push_back(AddV8StyleRows), true);
