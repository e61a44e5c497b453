// A Lua state as a locked-down host runs it, for tallyrig-precise's JIT-less
// and stoppable rows and their tests (the program runs none of this): the
// JIT turned off (LuaJIT; Lua 5.1 and 5.4 have none) and read back, and the
// count hook that stops a run past its deadline.
#include <atomic>

#include "lua_compat.h"
#include "lua_internal.h"

#ifdef LUAJIT_VERSION
constexpr bool kLuaHasJit = true;
#else
constexpr bool kLuaHasJit = false;
#endif

bool SetLuaJitOff(lua_State* L) {
#ifdef LUAJIT_VERSION
  return luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF) != 0;
#else
  (void)L;
  return true;
#endif
}

// jit.status()'s first result, called protected: true, or false with the
// JIT off.
static int LuaJitStatus(lua_State* L) {
  lua_getglobal(L, "jit");
  lua_getfield(L, -1, "status");
  lua_call(L, 0, 1);
  lua_pushboolean(L, lua_toboolean(L, -1));
  return 1;
}

bool LuaJitRunning(lua_State* L) {
  if (!kLuaHasJit) return false;
  int base = lua_gettop(L);
  lua_pushcfunction(L, LuaJitStatus);
  // A failed call (no jit table) says the JIT runs: the safe answer.
  bool running = lua_pcall(L, 0, 1, 0) != 0 || lua_toboolean(L, -1);
  lua_settop(L, base);
  return running;
}

std::atomic<bool> g_lua_stop_requested{false};

void StopLuaRun() { g_lua_stop_requested.store(true, std::memory_order_relaxed); }

// Once a stop is asked for, the hook raises at every instruction until the
// iteration ends (EndLuaStoppableRun): a pcall, an error handler or a
// coroutine that catches the error goes on for one instruction only, so the
// error reaches the chunk's own call. The next call after the stop is over
// puts the count back.
static void LuaStopHook(lua_State* L, lua_Debug*) {
  if (g_lua_stop_requested.load(std::memory_order_relaxed)) {
    if (lua_gethookcount(L) != 1) lua_sethook(L, LuaStopHook, LUA_MASKCOUNT, 1);
    luaL_error(L, "the run passed its deadline");
  }
  if (lua_gethookcount(L) != kLuaStopHookInstructions) {
    lua_sethook(L, LuaStopHook, LUA_MASKCOUNT, kLuaStopHookInstructions);
  }
}

bool SetLuaStopHook(lua_State* L) {
  g_lua_stop_requested.store(false, std::memory_order_relaxed);
  lua_sethook(L, LuaStopHook, LUA_MASKCOUNT, kLuaStopHookInstructions);
  // LuaJIT's compiled code never calls a count hook: a loop the JIT compiled
  // would run on past any deadline.
  return SetLuaJitOff(L);
}
