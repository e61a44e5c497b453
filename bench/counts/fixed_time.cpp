// Preloaded into every process make bench-counts counts (LD_PRELOAD): time()
// always says the same second. Lua 5.4 seeds its string hash with the time
// (luai_makeseed), so two runs a second apart would hash, and collide,
// differently, and count a few percent apart. Nothing else a row counts asks
// for the time through time(); the clocks Google Benchmark and the engines
// read are clock_gettime's, untouched.
#include <ctime>

extern "C" time_t time(time_t* out) {
  const time_t kSecond = 1700000000;
  if (out != nullptr) *out = kSecond;
  return kSecond;
}
