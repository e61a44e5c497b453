// How the process's memory is shared out: what a script may take outside V8's
// heap, how large V8's heap may grow, and, under an address-space limit
// (prlimit --as, ulimit -v), the room V8 itself needs beside both.
//
// Without a limit, scripts may take half of the machine's physical memory and
// V8 sizes its heap from that memory. Under a limit L, the address space V8
// takes to run (V8Room) comes off first; of the rest, a sixth is for wasm
// reservations, a third for script memory and a half for V8's heap, which may
// grow to four times its limit while a script that filled it is stopped.
#pragma once

#include <cstddef>

// The process's address-space limit in bytes; 0 when there is none.
size_t AddressSpaceLimit();

// The worker threads V8's platform runs: V8's own choice, one fewer than the
// machine's cores, at least 1 and at most 16.
int V8WorkerThreads();

// Under an address-space limit, the address space V8 takes beside script
// memory and its heap, measured on the machine: what the process maps already
// (the program and its libraries, and what a finished Lua run left), V8's code
// range, its start-up, and a stack for each worker thread. It counts on one
// malloc arena (UseOneMallocArenaUnderLimit); 0 without a limit.
size_t V8Room();

// Under an address-space limit, malloc gives each thread that allocates an
// arena of its own, 64 MB of address space each (15 cores: 900 MB of V8's
// workers): this keeps it to one. Call before V8 starts its threads.
void UseOneMallocArenaUnderLimit();

// What a script may take: the Lua state, and V8's array buffers and wasm
// memories together. Half of physical memory, or under a limit a third of
// what V8Room leaves; past it, allocations fail inside the script.
size_t ScriptMemoryBudget();

// The address space wasm memories may hold reserved at once: 1 TiB, the limit
// older V8 versions kept themselves (10.2 keeps none), or under a limit a
// sixth of what V8Room leaves.
size_t WasmReservationLimit();

// The most one wasm memory reserves: V8's own 4 GiB, or under a limit a 256th
// of WasmReservationLimit(), so that as many memories fit at once as 4 GiB
// ones do without a limit.
size_t WasmMemoryReservation();

// The cap on V8's old generation under a limit (an eighth of what V8Room
// leaves, 16 MB at least); 0 without one.
size_t V8HeapCap();

// The physical memory V8 sizes its heap from.
size_t PhysicalMemory();
