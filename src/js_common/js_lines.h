// The lines a JavaScript run prints besides its report line, the same for
// every engine. All go to stdout through printf.
#pragma once

#include <string>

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

// The last line of a run whose script filled the engine's heap, and of one
// whose script used up the memory outside the heap (array buffers, wasm
// memories); printed with PrintJsException.
extern const char kJsHeapStop[];
extern const char kExternalMemoryStop[];
