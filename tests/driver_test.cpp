#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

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
  std::string longest(1023, 'a');
  for (size_t size : {0u, 1u, 1023u, 1024u, 5000u}) {
    std::string name(size, 'n');
    StoreUsername(name.c_str());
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

// Whatever becomes of stdout, stderr and the address space, every line is
// written or the failure is said, and no report lands in a script's file.
TEST(Program, OutputAndProcessFaults) {
  const std::string lua_line = "Lua total execution time:";
  const struct {
    const char* name;
    const char* lua;
    const char* command;  // "$0" is the program
    int status;
    const char* err;  // the whole of stderr, or nullptr: not checked
    bool all_lines;   // stdout holds all four lines
  } cases[] = {
      {"stdout full", "x = 1", "exec \"$0\" >/dev/full", 1,
       "Tallyrig: cannot write the report: No space left on device\n", false},
      {"stdout closed", "x = 1", "exec \"$0\" >&-", 1,
       "Tallyrig: cannot write the report: Bad file descriptor\n", false},
      {"stderr closed and the script opens a file",
       "if not f then f = io.open('mine.txt', 'w') end error('into stderr')", "exec \"$0\" 2>&-", 0,
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/script.lua", c.lua);
    WriteFile(dir + "/script.js", "'js'");
    ProgramRun run = RunCommandIn(dir, c.command);
    std::ifstream mine(dir + "/mine.txt", std::ios::binary);
    std::string in_file((std::istreambuf_iterator<char>(mine)), std::istreambuf_iterator<char>());
    RemoveTree(dir);
    EXPECT_EQ(run.status, c.status);
    if (c.err != nullptr) {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(in_file, "");
    if (c.all_lines) {
      EXPECT_NE(run.out.find(lua_line), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("\nscript result [js]\nc total execution time:"), std::string::npos)
          << run.out;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A script that takes all the memory Lua may have leaves room for each
// JavaScript engine to start.
TEST(Program, LuaFillingTheAddressSpaceLeavesRoomForJavaScript) {
  // AddressSanitizer's shadow memory alone is far past any such limit.
  if (kAddressSanitizer) GTEST_SKIP() << "not under AddressSanitizer";
  for (const JsEngine& engine : JsEngines()) {
    SCOPED_TRACE(engine.name);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/script.lua",
              "local head = chain while true do head = {head}; chain = head end");
    WriteFile(dir + "/script.js", "'js'");
    ProgramRun run = RunCommandIn(dir, "exec prlimit --as=1500000000 \"" + engine.program + "\"");
    RemoveTree(dir);
    EXPECT_EQ(run.status, 0) << run.err.substr(run.err.size() > 400 ? run.err.size() - 400 : 0);
    EXPECT_EQ(CountOf(run.err, "Tallyrig: not enough memory\n"), 100000u);
    EXPECT_NE(run.out.find("\n" + engine.label), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nscript result [js]\nc total execution time:"), std::string::npos)
        << run.out;
  }
}

// The program built against LuaJIT and Lua 5.4 writes what the program writes
// (report lines compared without their durations).
TEST(Program, LuaVariantsWriteTheSameLines) {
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
  for (const char* variant : {"-luajit", "-lua5.4"}) {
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
}
