/*
 * Checks the Lua host from the inside out: the number conversion, the host functions called from
 * small chunks, the iteration loop run in this process, and finally the built programs judged by
 * their exit status, stdout and stderr. In-process tests make a state, run chunks or iterations on
 * it, and read what they need from its stack before closing it. The end-to-end tests take their
 * rows from function-local static tables, which gtest parameters index by position. Expected text
 * is long because a full program run is 100000 iterations and a failing script reports in each of
 * them, so helpers build it by repetition.
 */
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "host_state.h"
#include "lua_bench.h"
#include "lua_internal.h"

// The value is rounded first and then reduced modulo 2^32 into the signed range. 4294967298.5 ties
// to the even 4294967298, and less 4294967296 that is 2; 1e10 less twice 4294967296 is 1410065408.
// The literal 9007199254740993.0 has no double of its own and reads as 2^53, a multiple of 2^32,
// hence 0, as for 1e300. 0.49999999999999994 catches rounding done by adding 0.5 and taking the
// floor, which would give 1. NaN and the infinities give 0.
TEST(NumberToInt32, RoundsHalfToEvenAndWraps) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    int32_t out;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {7.0, 7},
      {12.7, 13},
      {12.3, 12},
      {-12.7, -13},
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {0.49999999999999994, 0},
      {2147483647.0, 2147483647},
      {2147483647.4, 2147483647},
      {2147483647.5, -2147483647 - 1},  // ties to the even 2^31, which wraps
      {2147483648.0, -2147483647 - 1},
      {-2147483648.0, -2147483647 - 1},
      {-2147483648.5, -2147483647 - 1},
      {-2147483649.0, 2147483647},
      {4294967296.0, 0},
      {4294967297.0, 1},
      {4294967298.5, 2},
      {-4294967297.0, -1},
      {1e10, 1410065408},
      {-1e10, -1410065408},
      {9007199254740993.0, 0},
      {1e300, 0},
      {-1e300, 0},
      {std::nan(""), 0},
      {inf, 0},
      {-inf, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberToInt32(c.in), c.out) << c.in;
}

// Runs a chunk; gives "type:value" of each result, or "error:<message>".
static std::string Eval(lua_State* L, const std::string& code) {
  // Drops the results or the error message of the chunk before, so that the stack height after the
  // call counts this chunk's results alone.
  lua_settop(L, 0);
  // The "=" makes Lua use the rest of the chunk name as it stands, which is why expected messages
  // start with "t:1:". A failed load skips the call, and either failure leaves its message on top
  // of the stack. The explicit size lets a chunk hold zero bytes.
  if (luaL_loadbuffer(L, code.data(), code.size(), "=t") != 0 ||
      lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
    return std::string("error:") + lua_tostring(L, -1);
  std::string out;
  // The stack was empty before the load and the call took the function off, so slots 1 to the top
  // are the results in order; a chunk that returns nothing gives an empty string.
  for (int i = 1; i <= lua_gettop(L); ++i) {
    if (i > 1) out += ",";
    // The type name is added before lua_tostring runs, because that call turns a number into a
    // string in its stack slot, and the result would then read as "string".
    out += luaL_typename(L, i);
    // Other types give their name alone: nil, tables and functions have no text that lua_tostring
    // would return, and a null pointer must not be appended.
    if (lua_type(L, i) == LUA_TNUMBER || lua_type(L, i) == LUA_TSTRING) {
      out += ":";
      // Appended as a C string, so a result shows only up to its first zero byte.
      out += lua_tostring(L, i);
    }
  }
  return out;
}

// Far more than any of these scripts takes.
constexpr size_t kTestMemoryLimit = size_t{1} << 30;

// The rows share one state and their order matters. GetUsername(1, 2) reads the "a" an earlier row
// set, since the SetUsername({}) between them fails; GetX(true) likewise reads the 2147483647 left
// by SetX(-2147483649). The rows that replace the global tostring come last, as nothing restores
// it. Arguments of plus are converted one by one before the sum: plus(12.7, 2.5) is 13 + 2 = 15.
// The setters hand back their last argument unconverted, so SetX(12.7) returns 12.7 while GetX
// gives 13.
TEST(LuaHostFunctions, ResultsAndErrors) {
  const struct {
    const char* code;
    const char* result;
  } cases[] = {
      {"return print_lua()", ""},
      {"return print_lua(1, 'a', nil, {}, print_lua)", ""},
      {"return plus(2, 3)", "number:5"},
      {"return plus(2147483647, 1)", "number:-2147483648"},
      {"return plus(-1, 0)", "number:-1"},
      {"return plus('3', ' 4 ')", "number:7"},
      {"return plus(12.7, 2.5)", "number:15"},
      {"return plus(-2.5, 3.5)", "number:2"},
      {"return plus(4294967297, 0)", "number:1"},
      {"return plus(0/0, 1/0)", "number:0"},
      {"return plus(1)", "error:t:1: bad argument #2 to 'plus' (number expected, got no value)"},
      {"return plus('x', 1)", "error:t:1: bad argument #1 to 'plus' (number expected, got string)"},
      {"return SetUsername('abc'), GetUsername()", "string:abc,string:abc"},
      {"return SetUsername(12), GetUsername()", "string:12,string:12"},
      {"return SetUsername('a', 'b'), GetUsername()", "string:b,string:a"},
      {"return SetUsername('a\\0b'), GetUsername()", "string:a,string:a"},
      {"return SetUsername({})",
       "error:t:1: bad argument #1 to 'SetUsername' (string expected, got table)"},
      {"return GetUsername(1, 2)", "string:a"},
      {"return SetX(7), GetX()", "number:7,number:7"},
      {"return SetX(12.7), GetX()", "number:12.7,number:13"},
      {"return SetX('2.5'), GetX()", "string:2.5,number:2"},
      {"return SetX(-3.5), GetX()", "number:-3.5,number:-4"},
      {"return SetX(-2147483649), GetX()", "number:-2147483649,number:2147483647"},
      {"return SetX()", "error:t:1: bad argument #1 to 'SetX' (number expected, got no value)"},
      {"return GetX(true)", "number:2147483647"},
      {"tostring = function() return {} end; return print_lua(1)",
       "error:t:1: 'tostring' must return a string to 'print'"},
      {"tostring = function() error('own') end; return print_lua(1)", "error:t:1: own"},
      {"tostring = nil; return print_lua()", ""},  // looked up, never called
      {"tostring = nil; return print_lua(1)", "error:attempt to call a nil value"},
  };
  lua_State* L = NewLuaHostState(kTestMemoryLimit);
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(L, c.code), c.result) << c.code;
  }
  CloseLuaHostState(L);
}

// 1023 bytes is the longest name kept whole, 1024 the first to lose a byte, and 100000 is far past
// the limit. The kept name is checked both from C++ and through Lua.
TEST(LuaHostFunctions, LongNamesKeepTheirFirst1023Bytes) {
  lua_State* L = NewLuaHostState(kTestMemoryLimit);
  for (int size : {1023, 1024, 100000}) {
    std::string code = "return SetUsername(string.rep('n', " + std::to_string(size) + "))";
    // The result is left unread: only the stored name counts here.
    Eval(L, code);
    EXPECT_EQ(std::string(g_username), std::string(1023, 'n')) << size;
    EXPECT_EQ(Eval(L, "return #GetUsername()"), "number:1023");
  }
  CloseLuaHostState(L);
}

// The benchmark's own loop in a folder of its own: results of successful
// iterations pile up on the stack, far beyond lua_checkstack's limit; the
// message of a reported error does not stay.
TEST(LuaRun, ResultsOfEveryIterationStayOnTheStack) {
  // A failing iteration loses the values it had ready to return, so "return 1, 2, error({})" adds
  // nothing, whereas error(nil) adds its one nil. The largest row leaves 5000 * 200 = 1000000
  // values.
  const struct {
    const char* script;
    int iterations;
    int per_iteration;
  } cases[] = {
      {"return 1", 100000, 1},
      {"return 1, 2, 3", 100000, 3},
      {"local t = {} for i = 1, 200 do t[i] = i end return unpack(t)", 5000, 200},
      {"error(nil)", 20000, 1},  // a nil error value stays where it is
      {"error('reported')", 1000, 0},
      {"return 1, 2, error({})", 1000, 0},
  };
  for (const auto& c : cases) {
    // Starts at a height no row expects, so a callback that never reached its end fails the
    // comparison below.
    int top = -1;
    RunHere("script.lua", c.script, [&] {
      lua_State* L = NewLuaHostState(kTestMemoryLimit);
      for (int i = 0; i < c.iterations; ++i) RunLuaIteration(L);
      // Has to be read before the state is closed, as the stack goes with it.
      top = lua_gettop(L);
      CloseLuaHostState(L);
    });
    EXPECT_EQ(top, c.iterations * c.per_iteration) << c.script;
  }
}

// Gives n copies of the text one after another; zero copies give an empty string, which is how a
// row without reports expects an empty stderr.
static std::string Lines(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Memory running out in a state of 8 MB, in the benchmark's own loop: what a
// caught memory error leaves is garbage, collected when the load it makes
// fail is made again, so that no iteration is lost; a state full of live
// values fails every iteration the same way.
TEST(LuaRun, MemoryRunningOut) {
  // The first row raises n before it fills memory, so 300 shows that each later script was loaded
  // and started as well. In the second row the global t keeps the tables alive; its script skips
  // the fill once t exists, so the failures after the first come from having no memory left, not
  // from filling it again.
  const std::string report = "Tallyrig: not enough memory\n";
  const struct {
    const char* name;
    const char* script;  // counts its runs to the end in n
    int reports;
    int n;
  } cases[] = {
      {"caught in the first iteration",
       "n = (n or 0) + 1\n"
       "if n == 1 then pcall(function() local t = {} for i = 1, 1e9 do t[i] = {} end end) end",
       0, 300},
      {"kept", "if not t then t = {} for i = 1, 1e9 do t[i] = {} end end n = (n or 0) + 1", 300, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set apart from 0, which is a real expected value in the second row.
    lua_Number n = -1;
    ProgramRun run = RunHere("script.lua", c.script, [&] {
      lua_State* L = NewLuaHostState(8 << 20);
      for (int i = 0; i < 300; ++i) RunLuaIteration(L);
      lua_getglobal(L, "n");
      // A global that was never assigned is nil, which lua_tonumber gives as 0: that is the second
      // row's expected n.
      n = lua_tonumber(L, -1);
      CloseLuaHostState(L);
    });
    EXPECT_EQ(Mismatch(run.err, Lines(report, c.reports)), "");
    EXPECT_EQ(n, c.n);
  }
}

// Precompiled with this library's own dumper, as luac5.1 would write it.
static std::string Precompiled(const std::string& source) {
  // A bare state without libraries is enough, because the chunk is compiled and dumped but never
  // run.
  lua_State* L = luaL_newstate();
  std::string bytes;
  luaL_loadbuffer(L, source.data(), source.size(), "=precompiled");
  // Dumps the function the load left on top of the stack. Lua may hand over the bytecode in
  // several pieces, so the writer appends each one; returning 0 tells Lua to go on. The
  // std::string keeps the zero bytes that bytecode contains.
  lua_dump(
      L,
      [](lua_State*, const void* p, size_t n, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
        return 0;
      },
      &bytes);
  lua_close(L);
  return bytes;
}

// What a Lua program writes for a script where docs/engines.md's variants table
// lists a difference for its engine.
struct LuaVariantExpected {
  std::string out_before_report;
  std::string err;
  // Checked even where err is left empty; err itself is then compared only if this is 0.
  size_t reports;
};

// One script with what the program must write for it. An engine's own expectation, where present,
// replaces the output, errors and count together, so it has to repeat the values that do not
// differ.
struct LuaEndToEndCase {
  std::string name;
  std::string script;
  std::string out_before_report;  // what the script prints before the report line
  std::string err;                // whole of stderr; unchecked when empty and reports > 0
  size_t reports;                 // count of "Tallyrig: " reports
  std::optional<LuaVariantExpected> luajit = std::nullopt;  // else as above
  std::optional<LuaVariantExpected> lua54 = std::nullopt;   // else as above
};

// The reports of 100000 iterations, the nth (from 1) carrying
// messages[n % messages.size()] with no traceback.
static std::string Cycle(const std::vector<std::string>& messages) {
  // Counting starts at 1, so the first report carries messages[1], not messages[0]. With the seven
  // number messages that is "-4", and the 100000th carries messages[100000 % 7], which is
  // messages[5]. The script's own index has a "+ 1" because Lua tables start at 1, which picks the
  // same entry.
  std::string out;
  for (size_t n = 1; n <= 100000; ++n) out += "Tallyrig: " + messages[n % messages.size()] + "\n";
  return out;
}

// The table is built on the first call and then shared, so the precompiled chunk is made once and
// references to rows stay valid. Parameters are positions in it.
static const std::vector<LuaEndToEndCase>& LuaEndToEndCases() {
  // LuaJIT's counts follow from its full stack: with three values per iteration, 100000 - 78174 =
  // 21826 iterations succeed and leave 65478 values; with one nil each, 100000 - 34550 = 65450 do.
  // Strings holding zero bytes are given their length, or they would end at the first one. The
  // last row raises at each multiple of 25000, hence 4 reports, whose text is not compared.
  static const std::vector<LuaEndToEndCase> cases = {
      {"counter", "n = (n or 0) + 1 if n == 100000 then io.write('n=', n, '\\n') end", "n=100000\n",
       "", 0},
      {"rename once",
       "if GetUsername() == 'Ola Brek' then SetUsername('Dax Quillane') io.write('renamed\\n') "
       "end\n"
       "SetX(10000000) n = (n or 0) + 1\n"
       "if n == 100000 then io.write(GetUsername(), ' ', GetX(), '\\n') end",
       "renamed\nDax Quillane 10000000\n", "", 0},
      {"state reset before the clock",
       "if not seen then seen = 1 io.write(GetUsername(), ':', GetX(), '\\n') end", "Ola Brek:0\n",
       "", 0},
      // LuaJIT's stack is full after some 65000 values.
      {"returned values", "return 1, 'two', {}", "", "", 0,
       LuaVariantExpected{"", Lines("Tallyrig: stack overflow\n", 78174), 78174}},
      {"table error", "error({})", "", Lines("Tallyrig: (error object is not a string)\n", 100000),
       100000},
      // The nil stays on the stack, which LuaJIT's fills too.
      {"nil error", "error(nil)", "", "", 0,
       LuaVariantExpected{"",
                          Lines("Tallyrig: stack overflow\nstack traceback:\n\t[C]: in function "
                                "'error'\n\tscript.lua:1: in main chunk\n",
                                34550),
                          34550}},
      {"debug removed", "debug = nil\nerror('boom')", "",
       Lines("Tallyrig: script.lua:2: boom\n", 100000), 100000},
      {"traceback replaced", "debug = {traceback = 5}\nerror('boom')", "",
       Lines("Tallyrig: script.lua:2: boom\n", 100000), 100000},
      {"number error", "error(42, 0)", "",
       Lines("Tallyrig: 42\nstack traceback:\n\t[C]: in function 'error'\n\tscript.lua:1: in main "
             "chunk\n",
             100000),
       100000},
      // Numbers as each engine's tostring writes them.
      {"number errors",
       "debug = nil SetX(-7) n = (n or 0) + 1\n"
       "local values = {GetX(), -4.0, 2^2, 7/2, -1e100, 123456789.5, 1/0}\n"
       "error(values[n % #values + 1], 0)",
       "", Cycle({"-7", "-4", "4", "3.5", "-1e+100", "123456789.5", "inf"}), 100000, std::nullopt,
       LuaVariantExpected{"", Cycle({"-7", "-4.0", "4.0", "3.5", "-1e+100", "123456789.5", "inf"}),
                          100000}},
      {"syntax error", "x = = 1", "",
       Lines("Tallyrig: script.lua:1: unexpected symbol near '='\n", 100000), 100000},
      {"binary garbage", std::string("\x1bLua\x51\x00\xff\xfe garbage", 16), "",
       Lines("Tallyrig: script.lua: bad header in precompiled chunk\n", 100000), 100000,
       LuaVariantExpected{
           "", Lines("Tallyrig: script.lua: cannot load incompatible bytecode\n", 100000), 100000},
       LuaVariantExpected{
           "", Lines("Tallyrig: script.lua: bad binary format (version mismatch)\n", 100000),
           100000}},
      // Each engine has its own bytecode and refuses Lua 5.1's.
      {"precompiled",
       Precompiled("n = (n or 0) + 1 if n == 100000 then io.write('compiled ', n, '\\n') end"),
       "compiled 100000\n", "", 0,
       LuaVariantExpected{
           "", Lines("Tallyrig: script.lua: cannot load incompatible bytecode\n", 100000), 100000},
       LuaVariantExpected{
           "", Lines("Tallyrig: script.lua: bad binary format (version mismatch)\n", 100000),
           100000}},
      {"some iterations fail", "n = (n or 0) + 1 if n % 25000 == 0 then error('at ' .. n, 0) end",
       "", "", 4},
  };
  return cases;
}

// Each row runs through the program and through its LuaJIT and Lua 5.4 builds.
struct LuaProgramVariant {
  // Also compared in the test to choose the engine's own expectation, so changing it here means
  // changing it there.
  const char* suffix;  // of build/tallyrig
  // Stands in for the suffix in test names, where gtest does not take "-" or ".".
  const char* name;
};
// The first test parameter is a position in this array, and the range in the instantiation below
// must cover its length.
const LuaProgramVariant kLuaProgramVariants[] = {
    {"", "lua51"}, {"-luajit", "luajit"}, {"-lua5.4", "lua54"}};

// The parameter is a pair: the position of the program's build, then the position of the script's
// row.
class LuaScriptsEndToEnd : public testing::TestWithParam<std::tuple<int, size_t>> {};

// Stdout must be the script's own output followed by the timing line; stderr must hold the
// expected number of reports and, where the row gives it, exactly the expected text.
TEST_P(LuaScriptsEndToEnd, WritesWhatTheRowSays) {
  const LuaProgramVariant& variant = kLuaProgramVariants[std::get<0>(GetParam())];
  const LuaEndToEndCase& c = LuaEndToEndCases()[std::get<1>(GetParam())];
  LuaVariantExpected want{c.out_before_report, c.err, c.reports};
  // The suffix is compared through std::string because == on two char pointers would compare
  // addresses.
  if (variant.suffix == std::string("-luajit") && c.luajit) want = *c.luajit;
  if (variant.suffix == std::string("-lua5.4") && c.lua54) want = *c.lua54;

  std::string dir = MakeTempDir();
  WriteFile(dir + "/script.lua", c.script);
  ProgramRun run = RunProgramIn(dir, ProgramVariant(variant.suffix));
  // Removed before the checks, so that an assertion that leaves the test early does not leave the
  // folder behind.
  RemoveTree(dir);
  // Failing iterations are reported but do not change the exit status, even when all 100000 fail.
  EXPECT_EQ(run.status, 0);
  // Fatal on purpose: substr throws when asked to start past the end, as it would below if the
  // output were shorter than expected.
  ASSERT_GE(run.out.size(), want.out_before_report.size());
  EXPECT_EQ(run.out.substr(0, want.out_before_report.size()), want.out_before_report);
  std::istringstream rest(run.out.substr(want.out_before_report.size()));
  std::string line;
  std::getline(rest, line);
  EXPECT_TRUE(IsReportLine(line, "Lua total execution time:")) << line;
  EXPECT_EQ(CountOf(run.err, "Tallyrig: "), want.reports);
  // An empty err with reports expected means the text is not checked; with no reports expected it
  // means stderr must be empty.
  if (!want.err.empty() || want.reports == 0) {
    EXPECT_EQ(Mismatch(run.err, want.err), "");
  }
}

// Runs each row on each of the three builds, as a separate test.
INSTANTIATE_TEST_SUITE_P(LuaProgram, LuaScriptsEndToEnd,
                         testing::Combine(testing::Range(0, 3),
                                          testing::Range(size_t{0}, LuaEndToEndCases().size())),
                         [](const testing::TestParamInfo<std::tuple<int, size_t>>& info) {
                           // The build's name and the row's name together make the test name,
                           // which gtest requires to be unique, so two rows must not share a name.
                           return RowName(
                               std::string(kLuaProgramVariants[std::get<0>(info.param)].name) +
                               "_" + LuaEndToEndCases()[std::get<1>(info.param)].name);
                         });

// Neither call is a tail call, so f still has its own frame when plus raises and appears in the
// traceback. Only the start of the first report is compared; the counts then show that each of the
// 100000 iterations reported with a traceback.
TEST(LuaProgram, ReportsCarryATraceback) {
  ProgramRun run = RunProgram("local function f() plus(1) end\nf()", std::nullopt);
  EXPECT_EQ(run.status, 0);
  const std::string first =
      "Tallyrig: script.lua:1: bad argument #2 to 'plus' (number expected, got no value)\n"
      "stack traceback:\n"
      "\t[C]: in function 'plus'\n"
      "\tscript.lua:1: in function 'f'\n";
  // The failure message shows the first 400 characters, since the whole stderr holds 100000
  // tracebacks.
  EXPECT_EQ(run.err.compare(0, first.size(), first), 0) << run.err.substr(0, 400);
  EXPECT_EQ(CountOf(run.err, "Tallyrig: script.lua:1: bad argument #2 to 'plus'"), 100000u);
  EXPECT_EQ(CountOf(run.err, "stack traceback:\n"), 100000u);
}

// A script that breaks something the reporting itself could lean on, such as tostring, debug, the
// globals or the collector.
struct LuaHostileCase {
  std::string name;
  std::string script;
  // Also the text that is counted, so it must occur once per iteration; it may span two reports,
  // as in the finalizer row, which then checks their order too.
  std::string report;  // what every report starts with
};

// Rows that set debug to nil or a number expect the message with no traceback after it. A
// finalizer that raises nil puts nothing ahead of the script's own error, and a zero byte in a
// message comes out as a space. The chunk with zero bytes is given its length of 15 to keep what
// follows them.
static const std::vector<LuaHostileCase>& LuaHostileCases() {
  static const std::vector<LuaHostileCase> cases = {
      {"tostring returns a table", "tostring = function() return {} end print_lua(1)",
       "Tallyrig: script.lua:1: 'tostring' must return a string to 'print'"},
      {"tostring removed", "tostring = nil print_lua(1)",
       "Tallyrig: attempt to call a nil value\nstack traceback:\n\t[C]: in function "
       "'print_lua'\n\tscript.lua:1: in main chunk\n"},
      {"host functions replaced", "plus = nil GetX = 5 return plus(1, 2)",
       "Tallyrig: script.lua:1: attempt to call global 'plus' (a nil value)"},
      {"NUL bytes", std::string("x = 1\0\0\0garbage", 15),
       "Tallyrig: script.lua:1: unexpected symbol\n"},
      // The collection after a failure runs finalizers; one that raises is
      // reported, and the iteration's own error after it.
      {"finalizer raises",
       "local p = newproxy(true) getmetatable(p).__gc = function() error('boom in __gc') end\n"
       "p = nil error('fail')",
       "Tallyrig: script.lua:1: boom in __gc\nTallyrig: script.lua:2: fail\n"},
      {"debug is a number", "debug = 5\nerror('x')", "Tallyrig: script.lua:2: x\n"},
      {"finalizer raises nil",
       "local p = newproxy(true) getmetatable(p).__gc = function() error(nil) end\n"
       "p = nil debug = nil error('fail')",
       "Tallyrig: script.lua:2: fail\n"},
      {"globals guarded by a metamethod",
       "debug = nil setmetatable(_G, {__index = function(t, k) error('no global ' .. k) end})\n"
       "error('x')",
       "Tallyrig: script.lua:2: x\n"},
      {"zero byte in the message", "error('before\\0after')",
       "Tallyrig: script.lua:1: before after\nstack traceback:\n"},
  };
  return cases;
}

// Each row a test of its own, so that ctest runs them side by side.
class LuaHostileScripts : public testing::TestWithParam<size_t> {};

// The prefix check pins down how stderr begins, and the count shows that the damage done by one
// iteration does not stop the next from reporting in the same way.
TEST_P(LuaHostileScripts, EveryIterationReports) {
  const LuaHostileCase& c = LuaHostileCases()[GetParam()];
  ProgramRun run = RunProgram(c.script, std::nullopt);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.compare(0, c.report.size(), c.report), 0) << run.err.substr(0, 300);
  EXPECT_EQ(CountOf(run.err, c.report), 100000u);
}

INSTANTIATE_TEST_SUITE_P(LuaProgram, LuaHostileScripts,
                         testing::Range(size_t{0}, LuaHostileCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           // The row's name becomes the test's name, so names in the table must
                           // differ.
                           return RowName(LuaHostileCases()[info.param].name);
                         });

// The read fails anew in each iteration, giving one report each and no traceback, as no script
// ever runs; the run still ends with status 0.
TEST(LuaProgram, AFolderInPlaceOfTheScript) {
  ProgramRun run = RunProgramWithFolderAs("script.lua");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Mismatch(run.err, Lines("Tallyrig: cannot read script.lua: Is a directory\n", 100000)),
            "");
}

// Each overflow costs Lua's debug.traceback a fifth of a second (it walks the
// whole 20000-frame stack once per frame it skips), so this runs a few
// iterations of the real loop rather than the program's 100000.
TEST(LuaRun, StackOverflowIsReportedAndTheRunGoesOn) {
  // Both functions add 1 after the inner call, which keeps it from being a tail call, so each
  // level takes a stack frame. Iterations 1 and 2 overflow in f and never reach the write;
  // iteration 3 skips f and recurses 15000 deep, which shows that the stack is usable again after
  // two overflows.
  ProgramRun run =
      RunHere("script.lua",
              "n = (n or 0) + 1\n"
              "local function f() return 1 + f() end\n"
              "if n < 3 then f() end\n"
              "local function g(d) if d > 0 then return g(d - 1) + 1 end return 0 end\n"
              "io.write('deep ', g(15000), '\\n')",
              [] { RunLuaBenchmark(3); });
  const std::string& out = run.out;
  const std::string& err = run.err;
  const std::string report = "Tallyrig: script.lua:2: stack overflow\nstack traceback:\n";
  // One report for each of the first two iterations and none for the third.
  EXPECT_EQ(CountOf(err, report), 2u) << err.substr(0, 300);
  EXPECT_EQ(err.compare(0, report.size(), report), 0);
  // The 12 characters are "deep 15000", the line break and the first letter of the timing line, so
  // nothing else was printed in between.
  EXPECT_EQ(out.compare(0, 12, "deep 15000\nL"), 0) << out;
}
