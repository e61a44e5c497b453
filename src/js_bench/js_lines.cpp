// The JavaScript run's last lines and the one table of why runs stop.
#include "js_lines.h"

#include <cstddef>
#include <cstdio>

namespace {
// Both wordings of a reason share one row, so they are changed together. The pointers are to
// string literals: callers may keep them and never free them.
struct StopTexts {
  const char* line;  // the program's last line
  const char* row;   // a tallyrig-precise row's error
};
// By JsStop.
constexpr StopTexts kStopTexts[] = {
    {"", ""},
    {"Error: JavaScript heap out of memory; the remaining runs were stopped",
     "JavaScript heap out of memory; the remaining runs were stopped"},
    {"Error: memory for array buffers and wasm memories used up; the remaining runs were stopped",
     "Error: memory for array buffers and wasm memories used up; the remaining runs were "
     "stopped"},
};
// The array takes its length from its rows: three now, matching kCount at 3. A new JsStop without
// a row stops the build, but two swapped rows would still compile.
static_assert(sizeof kStopTexts / sizeof kStopTexts[0] == static_cast<size_t>(JsStop::kCount),
              "kStopTexts holds one text per JsStop, in its order");
}  // namespace

// The enum value is the index, so kHeapFull, 1, picks the second row; kCount itself must not be
// passed.
const char* JsStopLine(JsStop stop) { return kStopTexts[static_cast<int>(stop)].line; }
const char* JsStopRowText(JsStop stop) { return kStopTexts[static_cast<int>(stop)].row; }

void PrintUnableToExecute() { printf("Unable to execute script.js"); }

// Text goes in as an argument, not as the format, so a % in a script's result prints unchanged.
void PrintJsResult(const std::string& text) { printf("script result [%s]\n", text.c_str()); }

void PrintJsException(const std::string& text) { printf("%s\n", text.c_str()); }

void PrintJsResultUnconvertible() {
  printf("%s\n", "script result cannot be converted to a string");
}

void PrintJsExceptionUnconvertible() {
  printf("%s\n", "(exception cannot be converted to a string)");
}
