// Runs the JavaScript benchmark itself in this process, on the engine the
// test is linked with.
#pragma once

#include <string>

// Runs the benchmark's loop iterations times in a fresh folder holding
// script.js with the given text; gives what it printed.
std::string RunJsHere(const std::string& script, int iterations);
