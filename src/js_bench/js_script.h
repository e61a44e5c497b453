// script.js as every JavaScript engine reads it.
#pragma once

#include <cstddef>

extern const char kJsScriptName[];  // "script.js"

// script.js's text as the benchmark compiles it: its bytes up to the first
// zero byte, in a malloc'd buffer the caller frees, *length their count. NULL
// when the file is missing, cannot be read, is empty, or holds more than
// kMaxScriptBytes (ReadScriptFile says so on stderr).
char* ReadJsScript(size_t* length);
