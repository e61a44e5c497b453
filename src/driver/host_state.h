// The state every benchmark reads and writes: the user name and x.
#pragma once

#include <cstdint>

constexpr int kUsernameSize = 1024;  // bytes, terminator included
constexpr int kIterations = 100000;  // of every benchmark

// Defined here, not in a .cpp, so that the compiler sees the literal the
// native baseline compares against and can compare it inline.
inline constexpr char kProgramName[] = "Tallyrig";
inline constexpr char kInitialUsername[] = "Ola Brek";
inline constexpr char kReplacementUsername[] = "Dax Quillane";

// Always NUL-terminated within its 1024 bytes.
extern char g_username[kUsernameSize];
extern int32_t g_x;

// Copies name into g_username; a name of more than 1023 bytes keeps its
// first 1023.
void StoreUsername(const char* name);
