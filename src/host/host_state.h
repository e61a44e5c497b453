// The state every benchmark reads and writes: the user name and x.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kUsernameSize = 1024;  // bytes, terminator included

// Defined here, not in a .cpp, so that the compiler sees the literal the
// native baseline compares against and can compare it inline.
inline constexpr char kProgramName[] = "Tallyrig";
inline constexpr char kInitialUsername[] = "Ola Brek";
inline constexpr char kReplacementUsername[] = "Dax Quillane";

// Always NUL-terminated within its 1024 bytes. Written only through
// StoreUsername, which counts the writes in g_username_writes: a copy made
// from the name (an engine's cached user string) is stale once the count moves.
extern char g_username[kUsernameSize];
extern uint64_t g_username_writes;
extern int32_t g_x;

// Stores name up to its NUL; a name of more than 1023 bytes keeps its first
// 1023.
void StoreUsername(const char* name);
// Stores length bytes that hold no NUL; again at most the first 1023.
void StoreUsername(const char* bytes, size_t length);

// The state a script run starts from: the name "Ola Brek" and x 0.
void ResetHostState();
