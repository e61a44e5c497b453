// The baseline: the scripts' workload written in plain C++.
#pragma once

// Resets the name (not x), then times iterations calls of UpdateGlobals.
void RunNativeBenchmark(int iterations);
