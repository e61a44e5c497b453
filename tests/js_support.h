// Runs the JavaScript benchmark itself in this process, on the engine the
// test is linked with.
#pragma once

#include <string>
#include <vector>

#include "e2e.h"

// Runs the benchmark's loop iterations times in a fresh folder holding
// script.js with the given text; gives what it printed.
std::string RunJsHere(const std::string& script, int iterations);

// What the linked engine's run printed around its report line.
JsOutput JsEnginePart(const std::string& out);

// A run and the lines it ends with after the report line.
struct JsRunCase {
  const char* name;
  const char* script;
  int iterations;
  std::string after;
};
// Runs the cases one after another in this process, each in a fresh global
// (so each sees what the last left of the engine), and checks each one's
// report line and what follows it.
void ExpectJsRuns(const std::vector<JsRunCase>& cases);
