// Reading a script file whole, for every engine and tool that needs its bytes,
// and the most bytes a script file may hold.
#pragma once

#include <cstddef>

// The most bytes a script file may hold: far more than any script, so that a
// file that is none (a link to /dev/zero, a disk image) is refused instead of
// being read until memory runs out.
constexpr size_t kMaxScriptBytes = size_t{256} << 20;  // 256 MiB

// Who names itself in the refusal ReadScriptFile writes: kProgramName unless a
// tool sets its own.
extern const char* g_script_reader;

// The bytes of the file name, read to its end (a pipe, a FIFO or a /proc file
// too, whatever size stat gives them), in a malloc'd buffer with a NUL after
// them; *size gets their count (0 for an empty file). NULL when the file is
// missing, cannot be opened or read (a folder), or no memory is left for it;
// NULL too, with the refusal on stderr ("<g_script_reader>: " and
// DescribeScriptRefusal's text), for a file of more than kMaxScriptBytes,
// whether its size says so or more than that can be read from it. The caller
// frees the buffer.
char* ReadScriptFile(const char* name, size_t* size);

// Whether name is a file whose size is more than kMaxScriptBytes. A pipe or a
// device has no size to say so: only reading it finds out.
bool ScriptFileTooLarge(const char* name);

// The refusal of a file past kMaxScriptBytes, into out (NUL-terminated):
// "script.lua is larger than 256 MiB (268435456 bytes), more than a script
// may hold; not read".
void DescribeScriptRefusal(const char* name, char* out, size_t size);
