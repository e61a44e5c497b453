// How the process's memory is shared out between the scripts and the engine
// that runs them: what a script may take (the Lua state; a JavaScript
// engine's memory outside its heap), and, under an address-space limit
// (prlimit --as, ulimit -v), what is left to share.
//
// Without a limit, scripts may take half of the machine's physical memory.
// Under one, the address space the JavaScript engine of the program takes to
// run (its room, which it says itself) comes off first, and the scripts may
// take a third of what is left; the engine sizes its heap from the rest.
#pragma once

#include <cstddef>

// The process's address-space limit in bytes; 0 when there is none.
size_t AddressSpaceLimit();

// The physical memory the engines size their heaps from.
size_t PhysicalMemory();

// The address space the process may still map: the limit less what it maps
// now. SIZE_MAX without a limit.
size_t FreeAddressSpace();

// What FreeAddressSpace leaves beside room bytes (0 when room does not fit).
size_t AddressSpaceLeftBeside(size_t room);

// Says how the JavaScript engine of this process measures its room (0 until
// said): the program says it before the Lua run, which comes first and must
// leave the engine the room it needs; the engine says it as it starts.
void SetJsEngineRoom(size_t (*room)());

// What a script may take: half of physical memory, or under a limit a third
// of what the engine's room leaves of the free address space; past it,
// allocations fail inside the script.
size_t ScriptMemoryBudget();
