// The Lua state's memory budget, built against each Lua engine the program
// builds against: each passes its allocator other sizes (Lua 5.4 passes a new
// object's type where 5.1 passes 0 as its old size).

#include <string>

#include <gtest/gtest.h>

#include "e2e.h"
#include "lua_internal.h"

// The benchmark's own iterations in a small budget: what the state frees is
// taken off its count, so churning small tables never runs out; one request
// larger than the whole budget, and a table that fills it, fail inside the
// script; and the state works again afterwards.
TEST(LuaMemory, WhatTheStateFreesComesOffItsCount) {
  const char* script =
      "n = (n or 0) + 1\n"
      "for i = 1, 20000 do local t = {i, i} end\n"
      "if n == 2 then local s = string.rep('x', 3 * 1024 * 1024) end\n"
      "if n == 3 then local t = {} for i = 1, 1e7 do t[i] = {} end end\n"
      "if n == 6 then io.write('iteration ', n, ' ran\\n') end";
  ProgramRun run = RunHere("script.lua", script, [] {
    lua_State* L = NewLuaHostState(size_t{2} << 20);
    ASSERT_NE(L, nullptr);
    for (int i = 0; i < 6; ++i) RunLuaIteration(L);
    CloseLuaHostState(L);
  });
  EXPECT_EQ(run.err, "Tallyrig: not enough memory\nTallyrig: not enough memory\n");
  EXPECT_EQ(run.out, "iteration 6 ran\n");
}
