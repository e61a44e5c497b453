// Runs the linked engine's JavaScript benchmark in this process (js_support.h).
#include "js_support.h"

#include "e2e.h"
#include "js_engine.h"

std::string RunJsHere(const std::string& script, int iterations) {
  return RunHere("script.js", script, [&] { RunJsBenchmark(iterations); }).out;
}
