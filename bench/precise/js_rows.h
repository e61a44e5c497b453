// tallyrig-precise's JavaScript rows, written once over the engine interface
// (js_engine.h) in precise_js.cpp: <engine>/run (script.js as the program
// runs it), plain_globals (the same script in the engine's default global:
// its floor), empty_script, one call/... row per host access, new_state and
// call_into. An engine with rows of its own (the sources its folder names in
// its library's TALLYRIG_PRECISE_ROWS) adds them with AddedRows(kJsRows)
// (engine_rows.h).
#pragma once

#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

#include "js_engine.h"

// script.js as the program compiles it; NULL without one.
extern char* g_js_source;
extern size_t g_js_length;


// The rows' prefix: the engine's own (kJsEngineRows), or the one the
// binary's build gives its rows (TALLYRIG_JS_ROWS: a variant's name, <engine>-nojit, ...).
extern const char* const kJsRowPrefix;

// Starts the engine as the binary's rows run it: as the program starts it,
// or without its JIT in a binary built with TALLYRIG_JS_NO_JIT. False, with
// the row failed, when it cannot start, or runs with its JIT although the
// rows are to run without.
bool StartRowJsEngine(benchmark::State& state);

// Times the script compiled once in the global the caller opened, as the
// program runs it; runs that throw are timed like the rest, and where runs
// threw, the counter "threw" is their share (the label says "runs threw").
void RunOpenJsRow(benchmark::State& state, const char* text, size_t length, const char* name);
// The rows AddedRows(kJsRows) holds come after the run/plain_globals/
// empty_script and call/... rows and before new_state and call_into.
