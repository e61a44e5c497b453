// Runs the JavaScript benchmark itself in this process.
#pragma once

#include <string>

// Runs the benchmark's loop iterations times in a fresh folder holding
// script.js with the given text; gives what it printed.
std::string RunV8Here(const std::string& script, int iterations);
