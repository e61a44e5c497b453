/*
 * Prints a run's outcome to stdout through printf, holding the wording in one place so engines'
 * output matches.
 */
#include "js_lines.h"

#include <cstdio>

const char kJsHeapStop[] = "Error: JavaScript heap out of memory; the remaining runs were stopped";
const char kExternalMemoryStop[] =
    "Error: memory for array buffers and wasm memories used up; the remaining runs were stopped";

void PrintUnableToExecute() { printf("Unable to execute script.js"); }

// The %s stops at the first zero byte, so text still holding one would print cut short.
void PrintJsResult(const std::string& text) { printf("script result [%s]\n", text.c_str()); }

void PrintJsException(const std::string& text) { printf("%s\n", text.c_str()); }

void PrintJsResultUnconvertible() {
  printf("%s\n", "script result cannot be converted to a string");
}

void PrintJsExceptionUnconvertible() {
  printf("%s\n", "(exception cannot be converted to a string)");
}
