// Runs the programs, or a benchmark in this process, in a fresh folder with
// given scripts, and reads their JavaScript lines (e2e.h).
#include "e2e.h"
#include "js_programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

// mkdtemp fills in the X's in place, so pattern itself ends up holding the name of the new folder.
// The caller owns it and passes it to RemoveTree when done.
std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tallyrig-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// An open that failed leaves the stream in a failed state, so the one check after the write covers
// it too.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

// A failed removal lands in the error code and is dropped, so it does not replace the error a
// caller is about to throw.
void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// A file that cannot be opened reads as an empty string.
static std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the program in dir, or, given a shell command, that command with "$0"
// standing for the program.
static ProgramRun Run(const std::string& program, const std::string& dir, const char* command) {
  // Output goes to files beside the folder, not into it, so that a run with
  // every iteration failing (megabytes of reports) cannot block on a pipe.
  std::string out_path = dir + ".out";
  std::string err_path = dir + ".err";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The files are opened before the chdir, so a relative dir still names the same files that the
    // parent reads back.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (command == nullptr) {
      execl(program.c_str(), "tallyrig", static_cast<char*>(nullptr));
    } else {
      execl("/bin/sh", "sh", "-c", command, program.c_str(), static_cast<char*>(nullptr));
    }
    // Reached only when exec failed. _exit leaves alone the stdio buffers copied by fork, which
    // exit would write out a second time.
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ProgramRun run;
  // A program ended by a signal gives -1, which no exit status (0 to 255) can equal.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.out = ReadAll(out_path);
  run.err = ReadAll(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return run;
}

ProgramRun RunProgramIn(const std::string& dir, const std::string& program) {
  return Run(program, dir, nullptr);
}

ProgramRun RunCommandIn(const std::string& dir, const std::string& command,
                        const std::string& program) {
  return Run(program, dir, command.c_str());
}

std::string ProgramVariant(const std::string& suffix) { return TALLYRIG_BINARY + suffix; }

// A script given as nullopt gets no file at all, while an empty string still makes an empty file.
ProgramRun RunProgram(const std::optional<std::string>& lua, const std::optional<std::string>& js,
                      const std::string& program) {
  std::string dir = MakeTempDir();
  if (lua) WriteFile(dir + "/script.lua", *lua);
  if (js) WriteFile(dir + "/script.js", *js);
  ProgramRun run = RunProgramIn(dir, program);
  RemoveTree(dir);
  return run;
}

std::vector<JsEngine> JsEngines() {
  struct Program {
    const char* name;
    const char* path;
  };
  static const Program kPrograms[] = {TALLYRIG_JS_PROGRAMS};  // js_programs.h
  std::vector<JsEngine> engines;
  for (const Program& p : kPrograms) {
    engines.push_back({p.name, p.path, std::string(p.name) + " total execution time:"});
  }
  return engines;
}

// The program finds a folder where it would look for the script: the name exists but cannot be
// read as a file.
ProgramRun RunProgramWithFolderAs(const std::string& script_name, const std::string& program) {
  std::string dir = MakeTempDir();
  if (mkdir((dir + "/" + script_name).c_str(), 0700) != 0) {
    RemoveTree(dir);
    throw std::runtime_error("cannot make the folder " + script_name);
  }
  ProgramRun run = RunProgramIn(dir, program);
  RemoveTree(dir);
  return run;
}

// The comparison comes first because substr would throw on a line shorter than the label. The
// duration must follow the label directly and end the line: 00:00:07 and -00:00:01 match, 00:60:00
// does not.
bool IsReportLine(const std::string& line, const std::string& label) {
  static const std::regex duration("-?[0-9]{2,}:[0-5][0-9]:[0-5][0-9]");
  return line.compare(0, label.size(), label) == 0 &&
         std::regex_match(line.substr(label.size()), duration);
}

// GoogleTest takes only letters, digits and underscores in a row's name, so "a b-c" becomes
// "a_b_c". Texts that differ only in punctuation get the same name.
std::string RowName(const std::string& text) {
  std::string name = text;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Matches do not overlap: "aa" is counted once in "aaa". The needle needs at least one character,
// since the search moves on by its length.
size_t CountOf(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string Mismatch(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // Up to 80 bytes before the difference are shown: one at byte 100 prints bytes 20 to 219. When
  // one text is the start of the other, at is the shorter size, so both substr calls stay in
  // range.
  size_t from = at < 80 ? 0 : at - 80;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(at) +
         ":\n  got:  " + got.substr(from, 200) + "\n  want: " + want.substr(from, 200);
}

// Runs f in this process, whose working folder changes for all its threads meanwhile. Status is 0
// once f returns, so a failure inside f has to show in the captured text.
ProgramRun RunHere(const std::string& file_name, const std::string& content,
                   const std::function<void()>& f) {
  ProgramRun run;
  char old_cwd[4096];
  if (getcwd(old_cwd, sizeof old_cwd) == nullptr) throw std::runtime_error("getcwd failed");
  std::string dir = MakeTempDir();
  WriteFile(dir + "/" + file_name, content);
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  // Text still in the stdio buffers has to reach the captured output before the captures end.
  fflush(stdout);
  fflush(stderr);
  run.err = testing::internal::GetCapturedStderr();
  run.out = testing::internal::GetCapturedStdout();
  run.status = 0;
  // The process leaves the folder before it is removed.
  if (chdir(old_cwd) != 0) throw std::runtime_error("chdir back failed");
  RemoveTree(dir);
  return run;
}

// Cuts the output down to what lies between the Lua and the c report lines, then splits that at
// the label. With "A", the label's line and "B" on lines of their own there, before is "A\n" and
// after is "B\n"; the report line itself is in neither. Without the label, all of it goes to
// before.
JsOutput JsPart(const std::string& out, const std::string& label) {
  JsOutput js;
  // The Lua report line is the first of its kind; what a script writes may
  // come before it.
  const std::string lua = "Lua total execution time:";
  std::string rest = out;
  size_t lua_at = rest.find(lua);
  if (lua_at != std::string::npos) {
    size_t line_end = rest.find('\n', lua_at);
    rest = line_end == std::string::npos ? "" : rest.substr(line_end + 1);
  }
  // The last match is taken, since a script may print the same words earlier.
  size_t native = rest.rfind("c total execution time:");
  if (native != std::string::npos) rest.resize(native);
  size_t at = rest.find(label);
  if (at == std::string::npos) {
    js.before = rest;
    return js;
  }
  js.report = true;
  js.before = rest.substr(0, at);
  size_t line_end = rest.find('\n', at);
  js.after = line_end == std::string::npos ? "" : rest.substr(line_end + 1);
  return js;
}
