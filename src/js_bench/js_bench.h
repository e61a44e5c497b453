// The JavaScript benchmark: script.js compiled once and run kIterations times
// in one V8 context.
#pragma once

#include <cstddef>

void RunV8Benchmark();

// The same run with another count; for tests and fuzzing.
void RunV8BenchmarkIterations(int iterations);

// Starts V8 once per process; RunV8Benchmark calls it. A non-zero limit caps
// the JavaScript heap (for tests); 0 keeps V8's own limit.
void StartV8(size_t heap_limit_bytes = 0);

// Releases the context and disposes the isolate, V8 and its platform. Called
// once, after the last benchmark.
void ShutdownV8();
