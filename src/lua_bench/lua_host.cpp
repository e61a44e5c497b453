// Lua's side of the host state. With the C build of Lua an error raised here
// unwinds with longjmp, so these functions keep no C++ object with a
// destructor alive.
#include <cmath>

#include "host_state.h"
#include "lua_compat.h"
#include "lua_internal.h"

int32_t NumberToInt32(double d) {
  // nearbyint rounds half to even in the default rounding mode, which Lua
  // scripts cannot change.
  if (d >= -2147483648.0 && d <= 2147483647.0) {
    return static_cast<int32_t>(std::nearbyint(d));
  }
  if (!std::isfinite(d)) return 0;
  // Beyond the 32-bit range: wrap the rounded value modulo 2^32. fmod is exact.
  double m = std::fmod(std::nearbyint(d), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(m));
}

// luaL_checkint truncates on this platform; this rounds, with the library's
// own bad-argument error. An integer of 5.4's wraps as itself: through a
// double it would lose its low bits past 2^53.
static int32_t CheckInt32(lua_State* L, int narg) {
  lua_Integer integer = 0;
  if (ToExactInteger(L, narg, &integer)) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(integer)));
  }
  return NumberToInt32(luaL_checknumber(L, narg));
}

// Lua's own print with the output taken out: every argument still goes
// through the global tostring.
static int LuaPrint(lua_State* L) {
  int n = lua_gettop(L);          // stack: arg1 ... argn
  lua_getglobal(L, "tostring");   // stack: arg1 ... argn tostring
  for (int i = 1; i <= n; i++) {
    // Three slots at most above the arguments; a C function has LUA_MINSTACK.
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);  // stack: arg1 ... argn tostring tostring argi
    lua_call(L, 1, 1);    // stack: arg1 ... argn tostring text
    if (lua_tostring(L, -1) == NULL)
      return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
    lua_pop(L, 1);
  }
  return 0;
}

int LuaPlus(lua_State* L) {
  uint32_t a = static_cast<uint32_t>(CheckInt32(L, 1));
  uint32_t b = static_cast<uint32_t>(CheckInt32(L, 2));
  lua_pushinteger(L, static_cast<int32_t>(a + b));
  return 1;
}

// Returns 1 without a push: the script gets back its topmost argument.
static int LuaSetUsername(lua_State* L) {
  StoreUsername(luaL_checkstring(L, 1));
  return 1;
}

static int LuaGetUsername(lua_State* L) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  luaL_addstring(&b, g_username);
  luaL_pushresult(&b);
  return 1;
}

int LuaSetX(lua_State* L) {
  g_x = CheckInt32(L, 1);
  return 1;
}

int LuaGetX(lua_State* L) {
  lua_pushinteger(L, g_x);
  return 1;
}

void RegisterLuaHostFunctions(lua_State* L) {
  lua_register(L, "print_lua", LuaPrint);
  lua_register(L, "plus", LuaPlus);
  lua_register(L, "SetUsername", LuaSetUsername);
  lua_register(L, "GetUsername", LuaGetUsername);
  lua_register(L, "SetX", LuaSetX);
  lua_register(L, "GetX", LuaGetX);
}
