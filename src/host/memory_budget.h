// How much memory a script may take outside V8's own heap.
#pragma once

#include <cstddef>

// Half of the machine's physical memory, or a third of the process's address
// space limit when that is lower (prlimit --as, ulimit -v): past it a script's
// allocations fail inside the script, and the process keeps room for the
// engine that runs next.
size_t ScriptMemoryBudget();
