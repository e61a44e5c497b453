// The Lua benchmark: script.lua loaded, compiled and run kIterations times.
#pragma once

void RunLuaBenchmark();

// The same run with another count; for tests and fuzzing.
void RunLuaBenchmarkIterations(int iterations);
