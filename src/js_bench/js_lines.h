// The lines a JavaScript run prints besides its report line, the same for
// every engine, and the one table of why runs stop. All go to stdout through
// printf.
#pragma once

#include <string>

#include "js_engine.h"

// "Unable to execute script.js", with no line end: the native report line
// follows on the same line.
void PrintUnableToExecute();

// "script result [text]" and a line end; text is one-byte text.
void PrintJsResult(const std::string& text);
// The exception's text and a line end.
void PrintJsException(const std::string& text);
// When the result or the exception cannot be made into a string (its
// toString throws, a Symbol).
void PrintJsResultUnconvertible();
void PrintJsExceptionUnconvertible();

// Why the runs stopped, as the run's last line (printed with
// PrintJsException) and as a tallyrig-precise row's error. "" for kNone.
const char* JsStopLine(JsStop stop);
const char* JsStopRowText(JsStop stop);
