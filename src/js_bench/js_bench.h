// The JavaScript benchmark: script.js compiled once and run iterations times
// in one V8 context.
#pragma once

void RunV8Benchmark(int iterations);

// Releases the context and disposes the isolate, V8 and its platform. Called
// once, after the last benchmark.
void ShutdownV8();
