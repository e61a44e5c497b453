// Reading a script file whole, for every engine and tool that needs its bytes.
#pragma once

#include <cstddef>

// The bytes of the file name, read to its end (a pipe, a FIFO or a /proc file
// too, whatever size stat gives them), in a malloc'd buffer with a NUL after
// them; *size gets their count (0 for an empty file). NULL when the file is
// missing, cannot be opened or read (a folder), or no memory is left for it.
// The caller frees the buffer.
char* ReadScriptFile(const char* name, size_t* size);
