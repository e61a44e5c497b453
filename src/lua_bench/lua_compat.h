// The calls whose interface differs between the Lua engines the benchmark
// builds against: Lua 5.1 (the program's), LuaJIT 2.1 (the 5.1 interface)
// and Lua 5.4. What one engine has and the others lack stays where it is
// used: Lua 5.4's warnings (lua_report.cpp, lua_run.cpp, lua_internal.h) and
// LuaJIT's JIT (lua_lockdown.cpp).
#pragma once

#include <cstddef>
#include <cstdio>

#include <lua.hpp>

#ifndef LUA_QL  // gone from 5.4's headers; its messages quote the same way
#define LUA_QL(x) "'" x "'"
#endif

// Pushes the value of the global name, looked up raw: no metamethod of the
// globals table runs.
inline void RawGetGlobal(lua_State* L, const char* name) {
#if LUA_VERSION_NUM >= 502
  lua_pushglobaltable(L);
  lua_pushstring(L, name);
  lua_rawget(L, -2);
  lua_remove(L, -2);
#else
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
#endif
}

// Calls f with no arguments and no results, protected; the lua_pcall status.
inline int CallProtected(lua_State* L, lua_CFunction f) {
#if LUA_VERSION_NUM >= 502
  lua_pushcfunction(L, f);  // a light C function: nothing is allocated
  return lua_pcall(L, 0, 0, 0);
#else
  return lua_cpcall(L, f, NULL);  // allocates its closure inside the protection
#endif
}

// True, with the integer, when the value at index is one of 5.4's integers or
// converts to one exactly (a string such as "9007199254740993", a float with an
// integral value). 5.1 and LuaJIT keep every number as a double: false.
inline bool ToExactInteger(lua_State* L, int index, lua_Integer* out) {
#if LUA_VERSION_NUM >= 503
  int exact = 0;
  *out = lua_tointegerx(L, index, &exact);
  return exact != 0;
#else
  (void)L;
  (void)index;
  (void)out;
  return false;
#endif
}

// Writes the number at index as Lua's tostring writes it (5.4 keeps integers
// apart from floats, and writes a float with an integral value as "42.0"),
// without touching the value itself.
inline void FormatLuaNumber(lua_State* L, int index, char* out, size_t size) {
#if LUA_VERSION_NUM >= 503
  if (lua_isinteger(L, index)) {
    snprintf(out, size, LUA_INTEGER_FMT, static_cast<LUAI_UACINT>(lua_tointeger(L, index)));
    return;
  }
  int n = snprintf(out, size, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, index)));
  bool looks_integral = true;
  for (int i = 0; i < n && out[i] != '\0'; ++i) {
    if (out[i] != '-' && (out[i] < '0' || out[i] > '9')) looks_integral = false;
  }
  if (looks_integral && n > 0 && static_cast<size_t>(n) + 2 < size) {
    out[n] = '.';
    out[n + 1] = '0';
    out[n + 2] = '\0';
  }
#else
  snprintf(out, size, LUA_NUMBER_FMT, static_cast<double>(lua_tonumber(L, index)));
#endif
}
