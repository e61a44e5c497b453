// Runs the built program end to end in a fresh temporary folder.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// A new empty temporary folder; removed by RemoveTree.
std::string MakeTempDir();
void WriteFile(const std::string& path, const std::string& content);
void RemoveTree(const std::string& path);

// build/tallyrig built against another Lua engine: build/tallyrig<suffix>.
std::string ProgramVariant(const std::string& suffix);

// Runs build/tallyrig, or the program given, with dir as its working folder.
ProgramRun RunProgramIn(const std::string& dir, const std::string& program = ProgramVariant(""));

// Runs the shell command in dir, "$0" standing for build/tallyrig or the
// program given; stdout and stderr go where RunProgramIn sends them unless
// the command redirects them.
ProgramRun RunCommandIn(const std::string& dir, const std::string& command,
                        const std::string& program = ProgramVariant(""));

// Runs it in a fresh folder holding script.lua and script.js with the given
// contents; a missing content means no such file.
ProgramRun RunProgram(const std::optional<std::string>& lua, const std::optional<std::string>& js,
                      const std::string& program = ProgramVariant(""));

// The program with each JavaScript engine, build/tallyrig's V8 first.
struct JsEngine {
  std::string name;     // "V8", "SpiderMonkey", "Duktape": how docs/engines.md's differences name it
  std::string program;  // build/tallyrig, build/tallyrig-spidermonkey, build/tallyrig-duktape
  std::string label;    // its report line's label: "V8 total execution time:"
};
std::vector<JsEngine> JsEngines();
// GoogleTest names a table's engine by its name.
inline void PrintTo(const JsEngine& engine, std::ostream* os) { *os << engine.name; }

// The program's fixed report labels, each followed by a duration.
bool IsReportLine(const std::string& line, const std::string& label);

// text with every character that is not a letter or digit made '_': a name
// for a row of a parameterized test.
std::string RowName(const std::string& text);

// How many times needle occurs in haystack.
size_t CountOf(const std::string& haystack, const std::string& needle);

// Empty when got == want; otherwise where they first differ, with a little
// context (GoogleTest's own diff of megabyte outputs takes gigabytes).
std::string Mismatch(const std::string& got, const std::string& want);

// Runs it in a fresh folder where a folder stands in place of the script
// named (script.lua or script.js), and the other script is missing.
ProgramRun RunProgramWithFolderAs(const std::string& script_name,
                                  const std::string& program = ProgramVariant(""));

// Runs f in this process with a fresh temporary folder holding one file as
// the working folder, and gives what it wrote to stdout and stderr.
ProgramRun RunHere(const std::string& file_name, const std::string& content,
                   const std::function<void()>& f);

// The JavaScript part of an output: of the program's (between the Lua and the
// native report lines) or of the JavaScript benchmark run alone; label is the
// engine's report label.
struct JsOutput {
  bool report = false;  // the JavaScript report line was written
  std::string before;   // what came before it
  std::string after;    // what came after it
};
JsOutput JsPart(const std::string& out, const std::string& label = "V8 total execution time:");
