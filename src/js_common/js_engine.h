// The JavaScript benchmark as the program's main calls it. Each engine's
// library (V8's, SpiderMonkey's, ...) implements both; a program links one.
#pragma once

// Compiles script.js once and runs it iterations times in one global, then
// prints the engine's report line and the last run's result or exception.
void RunJsBenchmark(int iterations);

// Releases the engine and what it holds. Called once, after the last
// benchmark; the engine cannot be started again afterwards.
void ShutdownJsEngine();
