// Reading a script file whole, for every engine and tool that needs its bytes.
#pragma once

#include <cstddef>

// The bytes of the file name in a malloc'd buffer of its size plus one, with
// a NUL after the bytes read; *size gets their count (0 for an empty file).
// NULL when the file is missing, cannot be opened or read (a folder), or no
// memory is left for it. The caller frees the buffer.
char* ReadScriptFile(const char* name, size_t* size);
