// The program's JavaScript benchmark on SpiderMonkey.
#include "js_engine.h"
#include "sm_bench.h"

void RunJsBenchmark(int iterations) { RunSpiderMonkeyBenchmark(iterations); }

void ShutdownJsEngine() { ShutdownSpiderMonkey(); }
