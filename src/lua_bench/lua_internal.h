// The Lua benchmark's pieces, for the program, its tests and its benchmarks.
// Users of this header link Lua themselves.
#pragma once

#include <cstdint>

#include <lua.hpp>

// x as a signed 32-bit integer: rounded to nearest, ties to even, then wrapped
// modulo 2^32 into the signed range (as plus's sum is); NaN and infinities give 0.
int32_t NumberToInt32(double d);

// The host functions script.lua sees, and their registration as globals
// print_lua, plus, SetUsername, GetUsername, SetX and GetX.
int LuaPrint(lua_State* L);
int LuaPlus(lua_State* L);
int LuaSetUsername(lua_State* L);
int LuaGetUsername(lua_State* L);
int LuaSetX(lua_State* L);
int LuaGetX(lua_State* L);
void RegisterLuaHostFunctions(lua_State* L);

// A state as the benchmark runs scripts in: all standard libraries and the
// host functions. NULL when there is no memory for it.
lua_State* NewLuaHostState();

// Calls the chunk on top of the stack under ErrorTraceback, keeping all its
// results on the stack; returns the lua_pcall status.
int CallChunk(lua_State* L);
// Message handler: the error value followed by debug.traceback, where possible.
int ErrorTraceback(lua_State* L);
// Writes the error value on top of the stack to stderr as "Tallyrig: <msg>".
void ReportLuaError(lua_State* L);

// One timed iteration: load script.lua, call it, report a failure.
void RunLuaIteration(lua_State* L);

extern const char kLuaScriptName[];  // "script.lua"
