// The program's JavaScript benchmark on V8.
#include "js_bench.h"
#include "js_engine.h"

void RunJsBenchmark(int iterations) { RunV8Benchmark(iterations); }

void ShutdownJsEngine() { ShutdownV8(); }
