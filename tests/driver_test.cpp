#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "e2e.h"
#include "host_state.h"
#include "native_bench.h"
#include "native_internal.h"
#include "report.h"

using boost::posix_time::hours;

static std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}
using boost::posix_time::ptime;
using boost::posix_time::seconds;

// What a call writes to std::cout.
template <typename F>
static std::string CapturedCout(F f) {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  f();
  std::cout.rdbuf(old);
  return captured.str();
}

TEST(ReportElapsed, WritesLabelThenDurationText) {
  const ptime start(boost::gregorian::date(2026, 3, 29), hours(1) + seconds(59));
  const struct {
    boost::posix_time::time_duration elapsed;
    const char* text;
  } cases[] = {
      {seconds(0), "00:00:00"},
      {seconds(3725), "01:02:05"},
      {hours(100), "100:00:00"},
      // The local clock set back an hour during a two-second run.
      {seconds(2) - hours(1), "-00:59:58"},
  };
  for (const auto& c : cases) {
    std::string line =
        CapturedCout([&] { ReportElapsed("Lua total execution time:", start, start + c.elapsed); });
    EXPECT_EQ(line, std::string("Lua total execution time:") + c.text + "\n");
  }
}

TEST(ReportElapsed, ClockReadsWholeSeconds) {
  EXPECT_EQ(TakeTime().time_of_day().fractional_seconds(), 0);
}

TEST(StoreUsername, KeepsAtMost1023Bytes) {
  for (size_t size : {0u, 1u, 1023u, 1024u, 5000u}) {
    std::string name(size, 'n');
    StoreUsername(name.c_str());
    EXPECT_EQ(std::string(g_username), name.substr(0, 1023)) << size;
    // The length the caller gives is no licence to write past the name.
    StoreUsername("x", 1);
    StoreUsername(name.data(), name.size());
    EXPECT_EQ(g_username[kUsernameSize - 1], '\0') << size;
    EXPECT_EQ(std::string(g_username), name.substr(0, 1023)) << size;
  }
}

TEST(NativeBenchmark, UpdateGlobalsRenamesOnlyOlaBrek) {
  StoreUsername("Ola Brek");
  g_x = -7;
  UpdateGlobals();
  EXPECT_STREQ(g_username, "Dax Quillane");
  EXPECT_EQ(g_x, 10000000);

  StoreUsername("Ola Brekk");
  g_x = 3;
  UpdateGlobals();
  EXPECT_STREQ(g_username, "Ola Brekk");
  EXPECT_EQ(g_x, 10000000);
}

TEST(NativeBenchmark, ResetsTheNameNotXAndReports) {
  StoreUsername("someone else");
  g_x = 5;
  std::string out = CapturedCout([] { RunNativeBenchmark(1000); });
  EXPECT_STREQ(g_username, "Dax Quillane");
  EXPECT_EQ(g_x, 10000000);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(IsReportLine(out.substr(0, out.size() - 1), "c total execution time:")) << out;
}

TEST(Program, WithoutScriptsRunsAllThreeAndExitsZero) {
  ProgramRun run = RunProgram(std::nullopt, std::nullopt);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(CountOf(run.err, "Tallyrig: cannot open script.lua: No such file or directory\n"),
            100000u);
  EXPECT_EQ(run.err.size(),
            100000u * strlen("Tallyrig: cannot open script.lua: No such file or directory\n"));
  std::istringstream lines(run.out);
  std::string lua, rest, extra;
  ASSERT_TRUE(std::getline(lines, lua));
  EXPECT_TRUE(IsReportLine(lua, "Lua total execution time:")) << lua;
  ASSERT_TRUE(std::getline(lines, rest));
  const std::string missing = "Unable to execute script.js";
  ASSERT_EQ(rest.compare(0, missing.size(), missing), 0) << rest;
  EXPECT_TRUE(IsReportLine(rest.substr(missing.size()), "c total execution time:")) << rest;
  EXPECT_FALSE(std::getline(lines, extra));
}

static std::string Lines(const std::string& text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// stdout's lines, a label ending in ':' standing for its report line.
static void ExpectLines(const std::string& out, const std::vector<std::string>& want) {
  std::istringstream lines(out);
  std::string line;
  for (const std::string& w : want) {
    ASSERT_TRUE(std::getline(lines, line)) << "no line for " << w << " in:\n" << out;
    if (w.back() == ':') {
      EXPECT_TRUE(IsReportLine(line, w)) << line;
    } else {
      EXPECT_EQ(line, w);
    }
  }
  EXPECT_FALSE(std::getline(lines, line)) << "more lines: " << line;
}

// Whatever becomes of stdin, stdout and stderr, every line is written or the
// failure is said, and no report lands in a script's file. A script file is
// read in one piece from a pipe, and never past the most a script may hold,
// whatever it is (a link to /dev/zero, a sparse file), under a limit that
// reading it whole would pass.
TEST(Program, OutputAndProcessFaults) {
  const std::vector<std::string> all_lines = {
      "Lua total execution time:", "V8 total execution time:", "script result [js]",
      "c total execution time:"};
  const std::vector<std::string> no_js_lines = {
      "Lua total execution time:", "Unable to execute script.jsc total execution time:"};
  const std::string refused = " is larger than 256 MiB (268435456 bytes), more than a script may "
                              "hold; not read\n";
  const struct {
    const char* name;
    const char* lua;
    const char* command;  // "$0" is the program, $limit an address-space limit
    int status;
    std::optional<std::string> err;  // the whole of stderr, or nullopt: not checked
    std::vector<std::string> out;    // stdout's lines (see ExpectLines)
  } cases[] = {
      {"stdout full",
       "x = 1",
       "exec \"$0\" >/dev/full",
       1,
       "Tallyrig: cannot write the report: No space left on device\n",
       {}},
      {"stdout closed",
       "x = 1",
       "exec \"$0\" >&-",
       1,
       "Tallyrig: cannot write the report: Bad file descriptor\n",
       {}},
      {"stderr closed and the script opens a file",
       "if not f then f = io.open('mine.txt', 'w') end error('into stderr')", "exec \"$0\" 2>&-", 0,
       "", all_lines},
      // A file the script opens must not become stdin either.
      {"stdin closed and the script opens a file",
       "if not f then\n"
       "  local w = io.open('secret.txt', 'w') w:write('secret') w:close()\n"
       "  f = io.open('secret.txt') io.write('[', io.read('*a') or 'nil', ']\\n')\n"
       "end",
       "exec \"$0\" <&-",
       0,
       "",
       {"[]", "Lua total execution time:", "V8 total execution time:", "script result [js]",
        "c total execution time:"}},
      // The Lua line is written past the file size limit; when the state
      // closes, a finalizer moves stdout back to its start, where the later
      // lines are written.
      {"one line fails, the later ones are written",
       "if not keeper then\n"
       "  keeper = newproxy(true)\n"
       "  getmetatable(keeper).__gc = function() io.stdout:seek('set', 0) end\n"
       "end\n"
       "n = (n or 0) + 1 if n == 100000 then io.stdout:seek('set', 4096) end",
       "trap '' XFSZ; exec prlimit --fsize=4096 \"$0\"",
       1,
       "Tallyrig: cannot write the report: File too large\n",
       {"V8 total execution time:", "script result [js]", "c total execution time:"}},
      {"script.js a link to /dev/zero", "x = 1",
       "ln -sf /dev/zero script.js && exec $limit \"$0\"", 0,
       "Tallyrig: script.js" + refused, no_js_lines},
      {"script.js past the bound", "x = 1",
       "truncate -s 300M script.js && exec $limit \"$0\"", 0,
       "Tallyrig: script.js" + refused, no_js_lines},
      // script.lua is loaded anew in every iteration, and refused in each.
      {"script.lua past the bound", "x = 1",
       "truncate -s 300M script.lua && exec $limit \"$0\"", 0,
       Lines("Tallyrig: script.lua" + refused, 100000), all_lines},
      // At the bound's edge, a sparse file: 256 MiB are read (script.js's
      // zero bytes after 'js' are not compiled; script.lua's loader stops at
      // the first), one byte more is refused.
      {"script.js of exactly 256 MiB", "x = 1",
       "truncate -s 268435456 script.js && exec $limit \"$0\"", 0, "", all_lines},
      {"script.js of 256 MiB and one byte", "x = 1",
       "truncate -s 268435457 script.js && exec $limit \"$0\"", 0,
       "Tallyrig: script.js" + refused, no_js_lines},
      {"script.lua of exactly 256 MiB", "x = 1\n",
       "truncate -s 268435456 script.lua && exec $limit \"$0\"", 0,
       Lines("Tallyrig: script.lua:2: unexpected symbol\n", 100000), all_lines},
      {"script.lua of 256 MiB and one byte", "x = 1\n",
       "truncate -s 268435457 script.lua && exec $limit \"$0\"", 0,
       Lines("Tallyrig: script.lua" + refused, 100000), all_lines},
      // Lua's loader reads as it compiles, and the compiler stops at the first zero byte.
      {"script.lua a link to /dev/zero", "x = 1",
       "ln -sf /dev/zero script.lua && exec $limit \"$0\"", 0,
       Lines("Tallyrig: script.lua:1: unexpected symbol\n", 100000), all_lines},
      {"script.js through a pipe, longer than one read", "x = 1",
       "ln -sf /dev/stdin script.js && { head -c 10000 /dev/zero | tr '\\0' ' '; printf \"'js'\"; } "
       "| \"$0\"",
       0, "", all_lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/script.lua", c.lua);
    WriteFile(dir + "/script.js", "'js'");
    // AddressSanitizer's shadow memory alone is far past the limit.
    std::string limit = kAddressSanitizer ? "" : "prlimit --as=1500000000";
    ProgramRun run = RunCommandIn(dir, "limit='" + limit + "'; " + c.command);
    std::string in_file = ReadText(dir + "/mine.txt");
    RemoveTree(dir);
    EXPECT_EQ(run.status, c.status);
    if (c.err) {
      EXPECT_EQ(Mismatch(run.err, *c.err), "");
    }
    EXPECT_EQ(in_file, "");
    ExpectLines(run.out, c.out);
  }
}

// The clock is the local one: under a time zone far from UTC it reads what
// the C library's localtime reads.
TEST(ReportElapsed, ClockReadsTheLocalClock) {
  const char* old_tz = getenv("TZ");
  std::string saved = old_tz != nullptr ? old_tz : "";
  auto local_now = [] {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return boost::posix_time::ptime_from_tm(local);
  };
  for (const char* tz : {"UTC-14", "UTC+12"}) {
    SCOPED_TRACE(tz);
    setenv("TZ", tz, 1);
    tzset();
    ptime before = local_now();
    ptime taken = TakeTime();
    ptime after = local_now();
    EXPECT_LE(before, taken);
    EXPECT_LE(taken, after);
    // Twelve hours or more from UTC: the test would see UTC.
    EXPECT_GE(std::abs((before - boost::posix_time::second_clock::universal_time()).hours()), 11);
  }
  if (old_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Memory under an address-space limit in every Lua engine: what a memory error
// a script caught leaves is let go when the next load fails, and that load is
// made again, so no iteration is lost; a state full of
// live values fails every iteration at once (without a full collection for
// each: Lua 5.4 runs one for every refused allocation), and leaves room for
// V8 to start.
class LuaMemoryLimit : public testing::TestWithParam<const char*> {};

TEST_P(LuaMemoryLimit, UnderAnAddressSpaceLimit) {
  // AddressSanitizer's shadow memory alone is far past any such limit.
  if (kAddressSanitizer) GTEST_SKIP() << "not under AddressSanitizer";
  const std::string report = "Tallyrig: not enough memory\n";
  const struct {
    const char* name;
    const char* lua;
    size_t least, most;  // reports, all of them the one above
    const char* out;     // what stdout starts with
    const char* limit;   // of the address space, in bytes
  } cases[] = {
      {"caught in the first iteration",
       "n = (n or 0) + 1\n"
       "if n == 1 then pcall(function() local t = {} for i = 1, 1e9 do t[i] = {} end end) end\n"
       "if n == 100000 then io.write('ran on\\n') end",
       0, 0, "ran on\nLua total execution time:", "1500000000"},
      {"caught in the first iteration, at 2 GB",
       "n = (n or 0) + 1\n"
       "if n == 1 then pcall(function() local t = {} for i = 1, 1e9 do t[i] = {} end end) end\n"
       "if n == 100000 then io.write('ran on\\n') end",
       0, 0, "ran on\nLua total execution time:", "2000000000"},
      {"kept", "local head = chain while true do head = {head}; chain = head end", 100000, 100000,
       "Lua total execution time:", "1500000000"},
      // The lowest limit the program promises to run under.
      {"kept, at 800 MB", "local head = chain while true do head = {head}; chain = head end",
       100000, 100000, "Lua total execution time:", "800000000"},
  };
  const std::string variant = GetParam();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/script.lua", c.lua);
    WriteFile(dir + "/script.js", "'js'");
    ProgramRun run =
        RunCommandIn(dir, std::string("exec prlimit --as=") + c.limit + " \"$0\"" + variant);
    RemoveTree(dir);
    EXPECT_EQ(run.status, 0) << run.err.substr(run.err.size() > 400 ? run.err.size() - 400 : 0);
    size_t reports = CountOf(run.err, report);
    EXPECT_EQ(Mismatch(run.err, Lines(report, reports)), "");
    EXPECT_GE(reports, c.least);
    EXPECT_LE(reports, c.most);
    EXPECT_EQ(run.out.compare(0, strlen(c.out), c.out), 0) << run.out.substr(0, 200);
    EXPECT_NE(run.out.find("\nscript result [js]\nc total execution time:"), std::string::npos)
        << run.out;
  }
}

// One test per engine, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(Program, LuaMemoryLimit, testing::Values("", "-luajit", "-lua5.4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return RowName(info.param[0] == '\0' ? "lua" : info.param + 1);
                         });

// What Lua 5.4 has of its own: integers, which plus and SetX wrap modulo 2^32
// as themselves, and warnings, which carry a finalizer's error.
TEST(Program, Lua54IntegersAndWarnings) {
  const struct {
    const char* name;
    const char* lua;
    std::string out;  // what stdout starts with
    std::string err;  // the whole of stderr
  } cases[] = {
      {"integers",
       "if not done then done = true local function x(v) SetX(v) return GetX() end\n"
       "io.write(x((1 << 53) + 1), ' ', x(9007199254740993), ' ', x(math.maxinteger), ' ',\n"
       "  plus(math.maxinteger, 0), ' ', x(math.mininteger + 1), ' ', x('4294967297'), ' ',\n"
       "  math.type(GetX()), ' ', math.type(plus(1, 2)), ' ', x(2^53 + 1), ' ', x(12.5), '\\n') "
       "end",
       "1 1 -1 -1 1 1 integer integer 0 12\nLua total execution time:", ""},
      {"a finalizer raises",
       "debug = nil setmetatable({}, {__gc = function() error('boom') end})\nerror('fail')",
       "Lua total execution time:",
       Lines("Tallyrig: error in __gc (script.lua:1: boom)\nTallyrig: script.lua:2: fail\n",
             100000)},
      {"warnings switched off and on, in pieces",
       "n = (n or 0) + 1 debug = nil\n"
       "if n == 1 then warn('@off') warn('hidden') warn('@on') warn('shown, ', 'in ', 'pieces')\n"
       "  warn('@unknown') end\n"
       "if n == 2 then warn('@off') setmetatable({}, {__gc = function() error('quiet') end})\n"
       "  error('off') end",
       "Lua total execution time:", "Tallyrig: shown, in pieces\nTallyrig: script.lua:5: off\n"},
      // Only a message of one piece can be a control message.
      {"pieces starting with '@' are text",
       "n = (n or 0) + 1 if n == 1 then warn('@a', 'b') warn('c', '@off') warn('@on', '') end",
       "Lua total execution time:", "Tallyrig: @ab\nTallyrig: c@off\nTallyrig: @on\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/script.lua", c.lua);
    ProgramRun run = RunProgramIn(dir, ProgramVariant("-lua5.4"));
    RemoveTree(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.compare(0, c.out.size(), c.out), 0) << run.out.substr(0, 200);
    EXPECT_EQ(Mismatch(run.err, c.err), "");
  }
}

// A script that takes all the memory Lua may have leaves room for the other
// JavaScript engines to start too; under the same limit Duktape's heap fills and
// every line is still written.
TEST(Program, LuaFillingTheAddressSpaceLeavesRoomForTheJavaScriptEngine) {
  // AddressSanitizer's shadow memory alone is far past any such limit.
  if (kAddressSanitizer) GTEST_SKIP() << "not under AddressSanitizer";
  const std::string lua = "local head = chain while true do head = {head}; chain = head end";
  const std::string fill_heap =
      "var keep = typeof keep == 'undefined' ? [] : keep;"
      " for (var i = 0; i < 1e5; i++) keep.push({a: i, b: 's' + i}); keep.length";
  const struct {
    std::string engine;
    std::string js;
    std::string last_lines;
  } cases[] = {
      // V8's row is in the Lua memory table above.
      {"SpiderMonkey", "'js'", "\nscript result [js]\nc total execution time:"},
      {"Duktape", "'js'", "\nscript result [js]\nc total execution time:"},
      {"Duktape", fill_heap,
       "\nError: JavaScript heap out of memory; the remaining runs were stopped\nc total "
       "execution time:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine + ": " + c.js);
    std::string program;
    for (const JsEngine& engine : JsEngines()) {
      if (engine.name == c.engine) program = engine.program;
    }
    ASSERT_NE(program, "");
    std::string dir = MakeTempDir();
    WriteFile(dir + "/script.lua", lua);
    WriteFile(dir + "/script.js", c.js);
    ProgramRun run = RunCommandIn(dir, "exec prlimit --as=1500000000 \"" + program + "\"");
    RemoveTree(dir);
    EXPECT_EQ(run.status, 0) << run.err.substr(run.err.size() > 400 ? run.err.size() - 400 : 0);
    EXPECT_EQ(CountOf(run.err, "Tallyrig: not enough memory\n"), 100000u);
    EXPECT_NE(run.out.find(c.last_lines), std::string::npos) << run.out;
  }
}

// A script that keeps one array of 1 MB more each run, up to count of them.
static std::string KeepArraysOfOneMB(int count) {
  return "var keep = keep || []; if (keep.length < " + std::to_string(count) +
         ") keep.push(new Array(125000).fill(1.5)); keep.length";
}

// Script text that is true when mb, the MiB of array buffers granted at
// --as=800000000, is what the budget leaves beside V8's room as the docs work
// it out (what the program maps at start, about 95 MB; V8's code range,
// an eighth of the limit; 64 MB to start; a stack for each of V8's workers,
// one fewer than the cores): a third of the rest, give or take 12 MiB; else
// it says where the refusal came.
constexpr double kMiB = 1 << 20;

// The room V8 takes under an address-space limit of limit bytes, as the docs
// work it out, in MiB: its code range (an eighth of the limit, at most
// 128 MiB), 64 MiB to start and a stack for each of its workers (one fewer
// than the cores).
static double V8RoomMiB(double limit) {
  struct rlimit stack;
  double stack_mib = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                         ? stack.rlim_cur / kMiB
                         : 8;
  long workers = std::min(std::max(sysconf(_SC_NPROCESSORS_ONLN) - 1, 1L), 16L);
  return std::min(limit / 8 / kMiB, 128.0) + 64 + workers * stack_mib;
}

static std::string ArrayBufferRefusalAt800MB() {
  double room = V8RoomMiB(800e6);
  int want = static_cast<int>((800e6 / kMiB - 95e6 / kMiB - room) / 3);
  return "mb >= " + std::to_string(want - 12) + " && mb <= " + std::to_string(want + 12) +
         " || 'refused at ' + mb + ' MiB, not about ' + " + std::to_string(want);
}

// Under an address-space limit the budgets leave V8 the room it takes on this
// machine: every line is written, and what a script cannot have fails inside
// it. A generous bound ends a run that would go on for minutes.
TEST(Program, V8UnderAnAddressSpaceLimit) {
  // AddressSanitizer's shadow memory alone is far past any such limit.
  if (kAddressSanitizer) GTEST_SKIP() << "not under AddressSanitizer";
  const std::string stopped = std::string(
      "Error: memory for array buffers and wasm memories used "
      "up; the remaining runs were stopped\n");
  const struct {
    const char* name;
    const char* lua;
    std::string js;
    const char* limit;  // prlimit --as
    size_t lua_errors;  // "Tallyrig: not enough memory" reports
    std::string after;  // what follows the V8 report line, up to the native one
  } cases[] = {
      // Lua taking all it may is in the Lua memory table above.
      // The collections of the first runs have V8's worker threads allocate.
      {"array buffers kept until refused after garbage, at 800 MB", "x = 1",
       "var n = (n || 0) + 1, bs = bs || []; if (n < 200) { var a = []; for (var i = 0; i < 2e4; "
       "i++) a.push({i: i}); } else bs.push(new ArrayBuffer(32 << 20)); bs.length",
       "800000000", 0, stopped},
      {"array buffers kept until refused, at 1.2 GB", "x = 1",
       "var bs = bs || []; bs.push(new ArrayBuffer(32 << 20)); bs.length", "1200000000", 0,
       stopped},
      // Without a maximum a memory would reserve 4 GiB, past what may be reserved.
      {"a wasm memory each run", "x = 1", "new WebAssembly.Memory({initial: 1}).buffer.byteLength",
       "8000000000", 0, "script result [65536]\n"},
      {"the heap filled", "x = 1",
       "var keep = keep || []; for (var i = 0; i < 1e5; i++) keep.push({a: i, b: 's' + i}); "
       "keep.length",
       "2000000000", 0, "Error: JavaScript heap out of memory; the remaining runs were stopped\n"},
      // V8's heap at 800 MB is about 50 MB: 30 MB of arrays kept fit, 100 MB do not.
      {"30 MB of arrays kept, at 800 MB", "x = 1", KeepArraysOfOneMB(30), "800000000", 0,
       "script result [30]\n"},
      {"100 MB of arrays kept, at 800 MB", "x = 1", KeepArraysOfOneMB(100), "800000000", 0,
       "Error: JavaScript heap out of memory; the remaining runs were stopped\n"},
      {"array buffers refused where V8's room says, at 800 MB", "x = 1",
       "var mb = mb || (function () { var bs = []; try { for (;;) bs.push(new ArrayBuffer(1 << "
       "20)) } catch (e) {} var n = bs.length; bs = null; new ArrayBuffer(1024); return n })(); " +
           ArrayBufferRefusalAt800MB(),
       "800000000", 0, "script result [true]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/script.lua", c.lua);
    WriteFile(dir + "/script.js", c.js);
    ProgramRun run =
        RunCommandIn(dir, std::string("exec timeout 60 prlimit --as=") + c.limit + " \"$0\"");
    RemoveTree(dir);
    EXPECT_EQ(run.status, 0) << run.err.substr(run.err.size() > 400 ? run.err.size() - 400 : 0);
    EXPECT_EQ(CountOf(run.err, "Tallyrig: not enough memory\n"), c.lua_errors);
    JsOutput js = JsPart(run.out);
    EXPECT_TRUE(js.report) << run.out;
    EXPECT_EQ(js.after, c.after);
    EXPECT_NE(run.out.find("c total execution time:"), std::string::npos) << run.out;
  }
}

// SpiderMonkey and Duktape under address-space limits: SpiderMonkey without
// its JIT between about 2 and 3 GB (and then without WebAssembly), heaps and
// memory outside them filled and named, and a string too large for a C++
// copy printed. Every line is written.
TEST(Program, SpiderMonkeyAndDuktapeUnderAnAddressSpaceLimit) {
  // AddressSanitizer's shadow memory alone is far past any such limit.
  if (kAddressSanitizer) GTEST_SKIP() << "not under AddressSanitizer";
  const std::string heap =
      "Error: JavaScript heap out of memory; the remaining runs were stopped\n";
  const std::string twenty_arrays =
      "var keep = keep || []; if (keep.length < 20) keep.push(new Array(1e6).fill(1.5));"
      " keep.length + ':' + typeof WebAssembly";
  const std::string print_long = "var n = (n || 0) + 1; if (n < 3) print(s); s.length";
  const struct {
    const char* name;
    const char* engines;  // those that run the row
    std::string js;
    const char* limit;  // prlimit --as
    std::string after;  // what follows the engine's report line, up to the native one
  } cases[] = {
      {"20 arrays of a million elements without the JIT, at 2.4 GB", "SpiderMonkey",
       twenty_arrays, "2400000000", "script result [20:undefined]\n"},
      {"the same at 2.8 GB", "SpiderMonkey", twenty_arrays, "2800000000",
       "script result [20:undefined]\n"},
      {"the heap filled at 1.5 GB", "SpiderMonkey",
       "var keep = keep || []; for (var i = 0; i < 1e5; i++) keep.push({a: i, b: 's' + i}); "
       "keep.length",
       "1500000000", heap},
      {"arrays' elements fill memory at 1.5 GB", "SpiderMonkey",
       "var keep = keep || []; for (var i = 0; i < 400; i++) keep.push(new "
       "Array(100000).fill(i + 0.5));",
       "1500000000", heap},
      {"a string too long to copy printed, at 1.2 GB", "SpiderMonkey Duktape",
       "var s = s || 'x'.repeat(5e8); " + print_long, "1200000000", heap},
      {"a shorter one at 1 GB", "SpiderMonkey Duktape",
       "var s = s || 'x'.repeat(4e8); " + print_long, "1000000000", heap},
  };
  for (const auto& c : cases) {
    for (const JsEngine& engine : JsEngines()) {
      if (std::string(c.engines).find(engine.name) == std::string::npos) continue;
      SCOPED_TRACE(engine.name + ": " + c.name);
      std::string dir = MakeTempDir();
      WriteFile(dir + "/script.lua", "x = 1");
      WriteFile(dir + "/script.js", c.js);
      ProgramRun run = RunCommandIn(
          dir, std::string("exec timeout 60 prlimit --as=") + c.limit + " \"" + engine.program + "\"");
      RemoveTree(dir);
      EXPECT_EQ(run.status, 0) << run.err.substr(run.err.size() > 400 ? run.err.size() - 400 : 0);
      JsOutput js = JsPart(run.out, engine.label);
      EXPECT_TRUE(js.report) << run.out;
      EXPECT_EQ(js.after, c.after);
      EXPECT_NE(run.out.find("c total execution time:"), std::string::npos) << run.out;
    }
  }
}

// Under an address-space limit the Lua run may take a third of what is left
// once the JavaScript engine's room is set aside (V8's as above,
// SpiderMonkey's 512 MiB, none for Duktape; what the process maps already
// leaves Lua a little less), so the JavaScript run after it starts. Each
// program at its limits; the script fills the state once and says how much
// it held.
struct LuaShareCase {
  const char* variant;         // the program's suffix
  const char* engine;          // its JavaScript engine
  std::vector<double> limits;  // prlimit --as: the lowest the program promises to run
                               // under, and where V8's code range stops growing
};
inline void PrintTo(const LuaShareCase& c, std::ostream* os) { *os << c.engine; }
class LuaShareUnderALimit : public testing::TestWithParam<LuaShareCase> {};

TEST_P(LuaShareUnderALimit, LeavesTheJavaScriptEnginesRoom) {
  // AddressSanitizer's shadow memory alone is far past any such limit.
  if (kAddressSanitizer) GTEST_SKIP() << "not under AddressSanitizer";
  const std::string variant = GetParam().variant;
  const std::string engine = GetParam().engine;
  const char* lua =
      "n = (n or 0) + 1\n"
      "if n == 1 then\n"
      "  t = {} pcall(function() for i = 1, 1e9 do t[i] = {} end end)\n"
      "  io.write('Lua held ', math.floor(collectgarbage('count') / 1024), ' MiB\\n') t = nil\n"
      "end";
  for (double limit : GetParam().limits) {
    SCOPED_TRACE(std::to_string(static_cast<long>(limit)) + " bytes");
    double room = engine == "V8" ? V8RoomMiB(limit) : engine == "SpiderMonkey" ? 512 : 0;
    std::string dir = MakeTempDir();
    WriteFile(dir + "/script.lua", lua);
    WriteFile(dir + "/script.js", "'js'");
    ProgramRun run = RunCommandIn(
        dir, "exec prlimit --as=" + std::to_string(static_cast<long>(limit)) + " \"$0\"" + variant);
    RemoveTree(dir);
    EXPECT_EQ(run.status, 0) << run.err.substr(run.err.size() > 400 ? run.err.size() - 400 : 0);
    int held = -1;
    ASSERT_EQ(sscanf(run.out.c_str(), "Lua held %d MiB", &held), 1) << run.out.substr(0, 200);
    EXPECT_GT(held, 0);
    EXPECT_LE(held, (limit / kMiB - room) / 3) << "beside a room of " << room << " MiB";
    EXPECT_NE(run.out.find("\nscript result [js]\nc total execution time:"), std::string::npos)
        << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Program, LuaShareUnderALimit,
    testing::Values(LuaShareCase{"", "V8", {800e6, 1500e6}}, LuaShareCase{"-luajit", "V8", {800e6}},
                    LuaShareCase{"-lua5.4", "V8", {800e6}},
                    LuaShareCase{"-spidermonkey", "SpiderMonkey", {800e6}},
                    LuaShareCase{"-duktape", "Duktape", {800e6}}),
    [](const testing::TestParamInfo<LuaShareCase>& info) {
      return RowName(info.param.variant[0] == '\0' ? "tallyrig" : info.param.variant + 1);
    });

// The program built against LuaJIT and Lua 5.4 writes what the program writes
// (report lines compared without their durations). One test per engine, so
// that ctest runs them side by side.
class LuaVariants : public testing::TestWithParam<const char*> {};

TEST_P(LuaVariants, WriteTheSameLines) {
  const char* variant = GetParam();
  const std::regex duration(":-?[0-9]{2,}:[0-5][0-9]:[0-5][0-9]");
  auto lines = [&](const std::string& out) { return std::regex_replace(out, duration, ":D"); };
  const std::string examples = TALLYRIG_EXAMPLES;
  const struct {
    const char* name;
    std::optional<std::string> lua;
    std::optional<std::string> js;
    bool folder_as_js;
  } cases[] = {
      {"no scripts", std::nullopt, std::nullopt, false},
      {"the examples", ReadText(examples + "/script.lua"), ReadText(examples + "/script.js"),
       false},
      {"an empty script.js", ReadText(examples + "/script.lua"), "", false},
      {"a folder as script.js", ReadText(examples + "/script.lua"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(variant) + ": " + c.name);
    std::string dir = MakeTempDir();
    if (c.lua) WriteFile(dir + "/script.lua", *c.lua);
    if (c.js) WriteFile(dir + "/script.js", *c.js);
    if (c.folder_as_js) {
      ASSERT_EQ(mkdir((dir + "/script.js").c_str(), 0700), 0);
    }
    ProgramRun want = RunProgramIn(dir);
    ProgramRun got = RunProgramIn(dir, ProgramVariant(variant));
    RemoveTree(dir);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(lines(got.out), lines(want.out));
    EXPECT_EQ(Mismatch(got.err, want.err), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Program, LuaVariants, testing::Values("-luajit", "-lua5.4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return RowName(info.param + 1);
                         });
