// What tallyrig-precise's Lua rows share between their files (precise_lua.cpp,
// precise_lua_latency.cpp).
#pragma once

#include <cstddef>
#include <string>

struct lua_State;

// A state of the rows: as the program makes it, with the JIT off in a
// JIT-less binary. NULL when it cannot be made so.
lua_State* NewRowLuaState(size_t budget);
// Whether the state runs as the rows are to run it: a JIT-less binary's
// states with the JIT off, as jit.status() says. Checked once per row,
// before its loop; false with why said.
bool LuaRowStateReady(lua_State* L, std::string* why);
