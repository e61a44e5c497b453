// Memory the budget granted that the address space no longer has, in a
// process of its own: the test lowers the process's address-space limit.

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e.h"
#include "js_engine.h"
#include "js_lines.h"
#include "v8_internal.h"
#include "js_support.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Room the budget granted may still be missing from the address space: that
// failure is a refusal too, and the runs stop.
TEST(JsMemory, AllocationFailingInsideTheBudgetIsARefusal) {
  // AddressSanitizer's allocator maps from space it reserved at start.
  if (kAddressSanitizer) GTEST_SKIP() << "not under AddressSanitizer";
  StartV8(6u << 20, 1u << 30);
  std::string out;
  RunJsHere("'warm'", 1);  // V8's threads and pages exist before the limit
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old_limit), 0);
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  struct rlimit limit = old_limit;
  limit.rlim_cur = pages * sysconf(_SC_PAGESIZE) + (100u << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  out = RunJsHere("var bs = bs || []; bs.push(new Uint8Array(16 << 20)); bs.length", 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &old_limit), 0);
  JsOutput js = JsPart(out);
  EXPECT_TRUE(js.report) << out;
  EXPECT_EQ(js.after, std::string(JsStopLine(JsStop::kExternalFull)) + "\n");
  ShutdownV8();
}
