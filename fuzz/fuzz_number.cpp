// NumberToInt32 against a reference that works on the double's bits with
// integer arithmetic only, and the same rule seen through plus and SetX.
// Input: two doubles' bytes (missing bytes are zero), so NaNs, infinities,
// subnormals and huge values all occur.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "host_state.h"
#include "lua_internal.h"

static lua_State* g_lua = nullptr;

// The signed 32-bit value congruent to u modulo 2^32.
static int32_t ToSigned(uint32_t u) {
  int64_t value = u;
  if (value >= (int64_t{1} << 31)) value -= int64_t{1} << 32;
  return static_cast<int32_t>(value);
}

// Round to nearest, ties to even, then wrap modulo 2^32 into the signed range;
// NaN and infinities give 0.
static int32_t ReferenceInt32(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  bool negative = (bits >> 63) != 0;
  int biased = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0x7ff) return 0;  // NaN, infinities
  if (biased == 0) return 0;      // zeros and subnormals: far below 0.5
  uint64_t significand = fraction | (uint64_t{1} << 52);
  int shift = biased - 1075;  // |d| = significand * 2^shift
  uint32_t low;               // |d| rounded, modulo 2^32
  if (shift >= 32) {
    low = 0;  // a multiple of 2^32
  } else if (shift >= 0) {
    low = static_cast<uint32_t>(significand << shift);  // unsigned: wraps mod 2^64
  } else if (-shift > 53) {
    low = 0;  // below 2^53 / 2^54 = 0.5
  } else {
    int drop = -shift;
    uint64_t whole = significand >> drop;
    uint64_t rest = significand & ((uint64_t{1} << drop) - 1);
    uint64_t half = uint64_t{1} << (drop - 1);
    if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
    low = static_cast<uint32_t>(whole);
  }
  return ToSigned(negative ? 0u - low : low);
}

static double ReadDouble(const uint8_t* data, size_t size, size_t at) {
  uint8_t bytes[sizeof(double)] = {0};
  if (size > at) memcpy(bytes, data + at, size - at < sizeof bytes ? size - at : sizeof bytes);
  double d;
  memcpy(&d, bytes, sizeof d);
  return d;
}

static uint64_t Bits(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits;
}

static void CloseLua() { CloseLuaHostState(g_lua); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_lua = NewLuaHostState(64 << 20);
  if (g_lua == nullptr) Fail("cannot create a Lua state");
  atexit(CloseLua);
  return 0;
}

// Calls a host function with numbers; its results stay on the stack.
static void CallHost(lua_CFunction f, const char* name, int nargs, const double* args) {
  lua_settop(g_lua, 0);
  lua_pushcfunction(g_lua, f);
  for (int i = 0; i < nargs; ++i) lua_pushnumber(g_lua, args[i]);
  if (lua_pcall(g_lua, nargs, LUA_MULTRET, 0) != 0)
    Fail("%s raised: %s", name, lua_tostring(g_lua, -1));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const double args[2] = {ReadDouble(data, size, 0), ReadDouble(data, size, 8)};
  int32_t want[2];
  for (int i = 0; i < 2; ++i) {
    want[i] = ReferenceInt32(args[i]);
    int32_t got = NumberToInt32(args[i]);
    if (got != want[i])
      Fail("NumberToInt32(%.17g, bits 0x%016llx) = %d, want %d", args[i],
           static_cast<unsigned long long>(Bits(args[i])), got, want[i]);
  }

  // plus: both arguments converted, then the sum wrapped the same way.
  CallHost(LuaPlus, "plus", 2, args);
  uint32_t sum = static_cast<uint32_t>(want[0]) + static_cast<uint32_t>(want[1]);
  double want_sum = ToSigned(sum);
  if (lua_gettop(g_lua) != 1 || !lua_isnumber(g_lua, 1) || lua_tonumber(g_lua, 1) != want_sum)
    Fail("plus(%.17g, %.17g) = %.17g, want %.17g", args[0], args[1],
         lua_gettop(g_lua) == 1 ? lua_tonumber(g_lua, 1) : NAN, want_sum);

  // SetX stores the conversion and hands back its argument unchanged.
  g_x = want[0] ^ 0x5a5a5a5a;
  CallHost(LuaSetX, "SetX", 1, args);
  if (g_x != want[0]) Fail("SetX(%.17g) stored %d, want %d", args[0], g_x, want[0]);
  if (lua_gettop(g_lua) != 1 || lua_type(g_lua, 1) != LUA_TNUMBER ||
      Bits(lua_tonumber(g_lua, 1)) != Bits(args[0]))
    Fail("SetX(%.17g) did not return its argument", args[0]);
  CallHost(LuaGetX, "GetX", 0, nullptr);
  if (lua_gettop(g_lua) != 1 || lua_tonumber(g_lua, 1) != static_cast<double>(want[0]))
    Fail("GetX() after SetX(%.17g) is not %d", args[0], want[0]);
  return 0;
}
