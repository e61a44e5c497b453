// The JavaScript benchmark on SpiderMonkey: script.js compiled once and run
// iterations times in one global.
#pragma once

void RunSpiderMonkeyBenchmark(int iterations);

// Drops the global and the context and shuts SpiderMonkey down, which cannot
// be undone. Called once, after the last benchmark.
void ShutdownSpiderMonkey();
