// The state every benchmark reads and writes: the user name and x.
#pragma once

#include <cstdint>

constexpr int kUsernameSize = 1024;  // bytes, terminator included
constexpr int kIterations = 100000;  // of every benchmark

extern const char kProgramName[];          // "Tallyrig"
extern const char kInitialUsername[];      // "Ola Brek"
extern const char kReplacementUsername[];  // "Dax Quillane"

// Always NUL-terminated within its 1024 bytes.
extern char g_username[kUsernameSize];
extern int32_t g_x;

// Copies name into g_username; a name of more than 1023 bytes keeps its
// first 1023.
void StoreUsername(const char* name);
