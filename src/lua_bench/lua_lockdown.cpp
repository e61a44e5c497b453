// A Lua state as a locked-down host runs it, for tallyrig-precise's JIT-less
// and stoppable rows and their tests (the program runs none of this): the
// JIT turned off (LuaJIT; Lua 5.1 and 5.4 have none) and read back, and the
// count hook that stops a run past its deadline.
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

// Set by the first stop, on the script's thread: from then on each hook
// call also puts back the count a stop lowered in the thread it runs in.
static bool g_lua_hook_lowered = false;

// While the watchdog holds the run stopped (RunStopped: from its deadline
// until the iteration ends and disarms it), the hook raises at every
// instruction: a pcall, an error handler or a coroutine that catches the
// error goes on for one instruction only, so the error reaches the chunk's
// own call.
static void LuaStopHook(lua_State* L, lua_Debug*) {
  if (RunStopped()) {
    if (lua_gethookcount(L) != 1) lua_sethook(L, LuaStopHook, LUA_MASKCOUNT, 1);
    g_lua_hook_lowered = true;
    luaL_error(L, "the run passed its deadline");
  }
  if (g_lua_hook_lowered && lua_gethookcount(L) != kLuaStopHookInstructions) {
    lua_sethook(L, LuaStopHook, LUA_MASKCOUNT, kLuaStopHookInstructions);
  }
}

bool SetLuaStopHook(lua_State* L) {
  lua_sethook(L, LuaStopHook, LUA_MASKCOUNT, kLuaStopHookInstructions);
  // LuaJIT's compiled code never calls a count hook: a loop the JIT compiled
  // would run on past any deadline.
  return SetLuaJitOff(L);
}

bool StartLuaRunWatchdog() { return StartRunWatchdog(nullptr); }
