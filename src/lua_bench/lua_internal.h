// The Lua benchmark's pieces, for the program, its tests, its benchmarks and
// its fuzzers. Each Lua library (tallyrig_lua, tallyrig_lua_<engine>) brings
// its Lua engine's headers and library to the targets that link it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <lua.hpp>

#include "run_watchdog.h"

extern const char kLuaScriptName[];  // "script.lua"

// x as a signed 32-bit integer: rounded to nearest, ties to even, then wrapped
// modulo 2^32 into the signed range (as plus's sum is); NaN and infinities give 0.
int32_t NumberToInt32(double d);

// Registers the host functions script.lua sees as the globals print_lua,
// plus, SetUsername, GetUsername, SetX and GetX.
void RegisterLuaHostFunctions(lua_State* L);
// Three of them, for the number fuzzer.
int LuaPlus(lua_State* L);
int LuaSetX(lua_State* L);
int LuaGetX(lua_State* L);

// A state as the benchmark runs scripts in: all standard libraries and the
// host functions, holding at most memory_limit bytes (past that, Lua raises
// its "not enough memory" inside the script). NULL when there is no memory for
// it. Closed with CloseLuaHostState.
lua_State* NewLuaHostState(size_t memory_limit);
// Closes the state and hands its memory back to the system.
void CloseLuaHostState(lua_State* L);
// What the state holds now, in bytes.
size_t LuaMemoryInUse(lua_State* L);

// Calls the chunk on top of the stack under ErrorTraceback, keeping all its
// results on the stack; returns the lua_pcall status.
int CallChunk(lua_State* L);
// Message handler: the error value followed by debug.traceback, where possible.
int ErrorTraceback(lua_State* L);
// Writes the error value on top of the stack to stderr as "Tallyrig: <msg>"
// and pops it; a nil stays and is not written. Allocates nothing, so it
// cannot fail.
void ReportLuaError(lua_State* L);
// After a failed load (loading) or call of script.lua, with the failed
// step's status and its error value on top: lets go of the state's garbage,
// protected (a finalizer's error is reported first), after every failed call
// and after a load that ran out of memory once the state has grown by a
// 64th since its last collection. True when it collected; the error value
// stays on top.
bool CollectAfterFailure(lua_State* L, bool loading, int status);
// CollectAfterFailure, then the error reported as ReportLuaError does.
void ReportLuaFailure(lua_State* L, bool loading, int status);

// One timed iteration: load script.lua, call it, report a failure through
// ReportLuaFailure. Every step runs protected, so that nothing a script does
// (a finalizer that raises, memory running out) escapes it; the chunk's
// results stay on the stack. A load that ran out of memory and collected is
// made once more, so that the garbage of a memory error the script caught
// costs no iteration (Lua 5.4's allocator collects by itself before it
// refuses). Once a load has failed for want of memory in a collected state,
// iterations report that error without loading: nothing runs in the state
// any more that could free memory.
void RunLuaIteration(lua_State* L);

// script.lua's bytes as luaL_loadfile compiles them: a first line starting
// with '#' is dropped and its newline kept, so line numbers stay the same.
// False when the file cannot be read.
bool ReadLuaScript(std::string* source);
// The chunk name luaL_loadfile gives script.lua, so messages read the same.
extern const char kLuaChunkName[];  // "@script.lua"

// ---- A state as a locked-down host runs it (lua_lockdown.cpp) ----
// For tallyrig-precise's JIT-less and stoppable rows and their tests; the
// program uses none of it.

// Turns the state's JIT off (LuaJIT's luaJIT_setmode with
// LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF); false when LuaJIT refuses. Lua 5.1
// and 5.4 have no JIT: true.
bool SetLuaJitOff(lua_State* L);
// Whether the state's JIT is on, as LuaJIT's jit.status() says; false on Lua
// 5.1 and 5.4.
bool LuaJitRunning(lua_State* L);

// The count hook a host sets to stop a runaway script: every
// kLuaStopHookInstructions instructions it looks whether the run watchdog
// (run_watchdog.h) holds the run stopped, past its deadline, and then raises
// an error, which ends the run; it raises again at every instruction until
// the iteration ends and disarms the watchdog, so that no pcall, error
// handler or coroutine.resume in the script keeps it going. A finalizer is
// out of its reach: Lua calls no hook inside one (nor in the message handler
// of the error it raises); the watchdog ends the process after its grace.
// On LuaJIT it also turns the JIT off: compiled code never calls a count
// hook. False as SetLuaJitOff.
constexpr int kLuaStopHookInstructions = 1000;
bool SetLuaStopHook(lua_State* L);
// Starts the run watchdog for the hook, which reads the watchdog's own mark
// of a stopped run: the watchdog has nothing to call. False as
// StartRunWatchdog.
bool StartLuaRunWatchdog();

// ---- Shared by the Lua benchmark's own files ----

// What the program keeps beside each state it makes, reached through the
// state's allocator data (lua_memory.cpp).
struct LuaHostData {
  // The state's allocations, counted against its limit.
  lua_Alloc inner;
  void* inner_ud;
  size_t used;
  size_t limit;
  // What the state was ever given, for tallyrig-precise's count per
  // operation: bytes of new blocks and of what blocks grew by, and how many.
  uint64_t given;
  uint64_t grants;
  // What the state held after its last collection after a failure (or when
  // it was made).
  size_t collected_used;
  // What every iteration reports instead of loading, once loading is
  // pointless: NULL while iterations load. Set when a load failed for want
  // of memory and no collection was due (nothing runs in the state after
  // that to free memory, so every load would fail the same way, and Lua 5.4
  // would first run a full collection, in vain, for each), or when
  // script.lua is past the size a script may have (refusal).
  const char* fixed_report;
  char refusal[160];
  // The status luaL_loadfile returned, kept by the protected load when it
  // fails.
  int load_status;
  // Lua 5.4's warnings: switched off by "@off", and within a message of
  // several pieces.
  bool warnings_off;
  bool warning_continues;
};

LuaHostData* LuaHostDataOf(lua_State* L);
// The state's allocator: ud is its LuaHostData; refuses growth past the
// limit, and Lua then raises its own memory error.
void* LuaBudgetAlloc(void* ud, void* ptr, size_t osize, size_t nsize);

// The whole report: "Tallyrig: ", the message (a zero byte written as a
// space), a line end, flushed.
void WriteLuaReport(const char* msg, size_t length);
// The reports written so far: tallyrig-precise's latency row counts the
// iterations that failed by it.
extern int64_t g_lua_reports;
#if LUA_VERSION_NUM >= 504
// Lua 5.4's warning function; ud is the state's LuaHostData.
void LuaWarning(void* ud, const char* piece, int continues);
#endif

// A full collection, protected: the lua_pcall status, a finalizer's error
// on top when it is not 0. Its C function is registered in the state when
// the state is made (RegisterLuaCollect, called protected: it allocates).
int CollectLuaGarbage(lua_State* L);
void RegisterLuaCollect(lua_State* L);
