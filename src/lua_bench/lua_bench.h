// The Lua benchmark: script.lua loaded, compiled and run iterations times.
#pragma once

void RunLuaBenchmark(int iterations);
