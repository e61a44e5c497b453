// The Lua benchmark's pieces, for the program, its tests, its benchmarks and
// its fuzzers. Users of this header link Lua themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <lua.hpp>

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
// 64th since its last collection; then reports the error as ReportLuaError
// does.
void ReportLuaFailure(lua_State* L, bool loading, int status);

// One timed iteration: load script.lua, call it, report a failure through
// ReportLuaFailure. Every step runs protected, so that nothing a script does
// (a finalizer that raises, memory running out) escapes it; the chunk's
// results stay on the stack. Once a load has failed for want of memory in a
// collected state, iterations report that error without loading: nothing
// runs in the state any more that could free memory.
void RunLuaIteration(lua_State* L);

// script.lua's bytes as luaL_loadfile compiles them: a first line starting
// with '#' is dropped and its newline kept, so line numbers stay the same.
// False when the file cannot be read.
bool ReadLuaScript(std::string* source);
// The chunk name luaL_loadfile gives script.lua, so messages read the same.
extern const char kLuaChunkName[];  // "@script.lua"
