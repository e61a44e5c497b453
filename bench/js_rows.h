// The rows every JavaScript engine of tallyrig-precise has, named
// <engine>/...: run (script.js as the program runs it), plain_globals (the
// same script against plain JavaScript globals: the engine's floor),
// empty_script, and one call/... row per host access. The loop is here, once;
// an engine's file (precise_v8.cpp, precise_spidermonkey.cpp, ...) supplies a
// type Js with
//   Js::Row: what one row holds while it runs (the engine started, the
//     global or context, the compiled script, the last run's result); its
//     destructor lets go of it;
//   Js::Globals, and the values Js::kProgram and Js::kPlain of it: which
//     global a row runs in;
//   static bool Js::Open(Row*, Globals, std::string* why): the global made
//     and entered, as the program makes its own (kProgram: plus, print and
//     the accessors user and x, name "Ola Brek" and x 0) or the engine's
//     default global with kPlainGlobals run in it (kPlain);
//   static bool Js::Compile(Row*, const char* text, size_t length, const
//     char* name, std::string* why): compiles text once, as the program
//     compiles script.js;
//   static int Js::RunBatch(Row*, int runs, int64_t* threw): up to runs runs
//     as the program's loop makes them, stopping before a run once the runs
//     were stopped; gives the number made, *threw growing by those that threw
//     (V8: the program's own RunV8Discarding; the others: RunEach below);
//   static bool Js::Stopped(Row*) and static const char* Js::StopText(Row*):
//     whether the runs were stopped (a full heap, memory outside it used up),
//     and why.
// Open and Compile say in *why why they failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "js_script.h"

// script.js as the program compiles it; NULL without one (precise.cpp).
extern char* g_js_source;
extern size_t g_js_length;

// The plain-globals floor defines these before it runs script.js.
inline constexpr char kPlainGlobals[] = "var user = \"Ola Brek\"; var x = 0;";

// One host access from JavaScript, as a tiny script compiled once. Each
// row's figure includes running a script; empty_script gives that cost alone.
struct JsHostCall {
  const char* name;
  const char* source;
};
inline constexpr JsHostCall kJsHostCalls[] = {
    {"call/user_get", "user"},   {"call/user_set", "user = \"Dax Quillane\""},
    {"call/x_get", "x"},         {"call/x_set", "x = 10000000"},
    {"call/plus", "plus(1, 2)"}, {"call/print", "print(\"Ola Brek\")"},
};

// Why a row whose script filled the engine's heap stopped.
inline constexpr char kJsHeapStopRow[] =
    "JavaScript heap out of memory; the remaining runs were stopped";

// Runs per step of Google Benchmark's loop; see RunJsRow.
constexpr int kJsBatch = 1000;

// Js::RunBatch for an engine whose one run is Js::Run(Row*) (false when the
// run threw), as its program's loop runs it.
template <typename Js>
int RunEach(typename Js::Row* row, int runs, int64_t* threw) {
  int made = 0;
  for (; made < runs && !Js::Stopped(row); ++made) {
    if (!Js::Run(row)) ++*threw;
  }
  return made;
}

// Compiles text once in the given global, then times Js::Run as the program
// runs it: runs that throw are timed like the rest, and where runs threw,
// the counter "threw" is their share (the label says "runs threw"). The
// runs go in batches of kJsBatch, so that the check of Google Benchmark's
// loop is not part of every run.
template <typename Js>
void RunJsRow(benchmark::State& state, typename Js::Globals globals, const char* text,
              size_t length, const char* name) {
  static std::string why;  // outlives the row it fails
  typename Js::Row row;
  if (!Js::Open(&row, globals, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (!Js::Compile(&row, text, length, name, &why)) {
    why = "does not compile" + (why.empty() ? "" : ": " + why);
    state.SkipWithError(why.c_str());
    return;
  }
  int64_t threw = 0;
  while (state.KeepRunningBatch(kJsBatch)) {
    Js::RunBatch(&row, kJsBatch, &threw);
    if (Js::Stopped(&row)) {
      state.SkipWithError(Js::StopText(&row));
      break;
    }
  }
  if (threw > 0) {
    state.counters["threw"] =
        benchmark::Counter(static_cast<double>(threw), benchmark::Counter::kAvgIterations);
    state.SetLabel("runs threw");
  }
}

// script.js in the program's global, or in the plain one.
template <typename Js>
void BM_JsRun(benchmark::State& state, bool plain) {
  RunJsRow<Js>(state, plain ? Js::kPlain : Js::kProgram, g_js_source, g_js_length, kJsScriptName);
}

// A script of the row's own in the program's global.
template <typename Js>
void BM_JsScript(benchmark::State& state, const char* source) {
  RunJsRow<Js>(state, Js::kProgram, source, strlen(source), "call.js");
}

// Registers <engine>/run, plain_globals, empty_script and call/...; the
// engine registers its other rows after them.
template <typename Js>
void AddJsRows(const std::string& engine) {
  AddRow(engine + "/run", BM_JsRun<Js>, false);
  AddRow(engine + "/plain_globals", BM_JsRun<Js>, true);
  AddRow(engine + "/empty_script", BM_JsScript<Js>, "");
  for (const JsHostCall& call : kJsHostCalls) {
    AddRow(engine + "/" + call.name, BM_JsScript<Js>, call.source);
  }
}

// Defined by the engine's file: registers its rows, and lets the engine go
// after the last row.
void RegisterJsEngineRows();
void ShutdownJsEngineRows();
// The engine's rows' prefix ("v8", "spidermonkey", ...).
extern const char kJsEngineRows[];
