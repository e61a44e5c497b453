// The input as script.lua, run three times through the benchmark's own
// iteration in a state set up as the benchmark sets it up, with a smaller
// memory limit.
//
// The bytes are arbitrary code with the whole standard library, so before
// they run the harness (not the program) takes away what reaches outside the
// process or outlives the input, and bounds each iteration's instructions and
// the state's memory. The script's error reports go to stderr as the
// program's do; tools/fuzz.sh passes -close_fd_mask=2, with which libFuzzer
// still shows its own and the sanitizers' output.
#include <cstring>

#include "fuzz_common.h"
#include "host_state.h"
#include "lua_internal.h"

constexpr int kFuzzIterations = 3;
constexpr int kHookEvery = 1000;                   // instructions per count hook
constexpr long kInstructionLimit = 1000000;        // per iteration
constexpr size_t kMemoryLimit = 64 * 1024 * 1024;  // bytes the state may hold

// Run in the fresh state before the script. Lua's os.setlocale would change
// the whole process for every later input; debug.sethook could lift the
// instruction bound. dofile and loadfile stay: only script.lua is there.
const char kLockDown[] =
    "os.execute, os.exit, os.remove, os.rename, os.tmpname, os.setlocale = nil\n"
    "io, package.loaded.io = nil\n"
    "package.loadlib, package.loaders, package.path, package.cpath = nil, {}, '', ''\n"
    "debug.sethook = nil\n";

static long g_instructions = 0;

static void CountHook(lua_State* L, lua_Debug*) {
  g_instructions += kHookEvery;
  if (g_instructions <= kInstructionLimit) return;
  // From here on at every instruction of this thread: a hook every 1000
  // would keep striking inside a pcall'd loop, which the loop around it
  // then calls again.
  lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
  luaL_error(L, "fuzz: instruction limit reached");
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DefaultArtifactPrefix(argc, argv);
  QuietStdio();
  MakeWorkDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterWorkDir();
  WriteWorkFile(kLuaScriptName, data, size);

  lua_State* L = NewLuaHostState(kMemoryLimit);
  if (L == nullptr) Fail("cannot create a Lua state");
  if (luaL_dostring(L, kLockDown) != 0) Fail("lock-down failed: %s", lua_tostring(L, -1));
  ResetHostState();

  for (int i = 0; i < kFuzzIterations; ++i) {
    g_instructions = 0;
    lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookEvery);
    RunLuaIteration(L);
  }
  CloseLuaHostState(L);

  // Whatever the script did, the name stays terminated within its bytes.
  if (strnlen(g_username, kUsernameSize) == kUsernameSize) Fail("g_username is not terminated");
  LeaveWorkDir();
  return 0;
}
