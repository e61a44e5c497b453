// The Lua benchmark: script.lua loaded, compiled and run iterations times.
// A script.lua larger than a script may hold (kMaxScriptBytes) is not loaded:
// every iteration reports the refusal instead.
#pragma once

void RunLuaBenchmark(int iterations);
