-- What a user would run instead of the embedded Lua: a stock interpreter
-- (lua5.1, luajit or lua5.4; the code is the same on all three) loading and
-- running script.lua ITERATIONS times, its six globals written in Lua and
-- working on Lua variables. Run it in the folder that holds script.lua:
--   lua5.1 stock_loop.lua ITERATIONS
-- With "latency" after the count (LuaJIT only: stock Lua has no monotonic
-- clock but through a C module), the same loop reads CLOCK_MONOTONIC after
-- every iteration, through LuaJIT's FFI, into a table made before the loop,
-- and prints "clock_ns X" (what a reading costs here) and then each
-- iteration's ns, a line each, for latency-summary.
-- script.lua is read first as the embedded engines read it: a file larger
-- than 256 MiB (or one that never ends, such as /dev/zero) is refused.
local username, x = "Ola Brek", 0

function print_lua(...)
  -- Converts as print would, and prints nothing.
  for i = 1, select("#", ...) do
    local s = tostring((select(i, ...)))
  end
end

function plus(a, b) return a + b end
function SetUsername(name) username = name; return name end
function GetUsername() return username end
function SetX(v) x = v; return v end
function GetX() return x end

local n = assert(tonumber(arg[1]), "usage: lua stock_loop.lua ITERATIONS [latency]")

-- Exits 1 saying so when script.lua holds more than a script may: never
-- reads more than one chunk past the bound.
local kMaxScriptBytes = 256 * 1024 * 1024
local function check_size(name)
  local f = io.open(name, "rb")
  if not f then return end  -- loadfile says why
  -- Counted a chunk at a time: a pipe or /dev/zero gives no size.
  local length = 0
  while length <= kMaxScriptBytes do
    local chunk = f:read(1048576)
    if not chunk then break end
    length = length + #chunk
  end
  f:close()
  if length > kMaxScriptBytes then
    io.stderr:write(string.format(
      "stock_loop.lua: %s is larger than %d MiB (%d bytes), more than a script may hold; not read\n",
      name, kMaxScriptBytes / 1048576, kMaxScriptBytes))
    os.exit(1)
  end
end
check_size("script.lua")
if arg[2] ~= "latency" then
  for i = 1, n do local f = assert(loadfile("script.lua")); f() end
  return
end

assert(jit, "latency needs LuaJIT's FFI for a monotonic clock")
local ffi = require("ffi")
ffi.cdef [[
  typedef struct { long tv_sec; long tv_nsec; } tallyrig_timespec;
  int clock_gettime(int clock, tallyrig_timespec* t);
]]
local ts = ffi.new("tallyrig_timespec")
local C = ffi.C
local function now()
  C.clock_gettime(1, ts)  -- CLOCK_MONOTONIC
  return tonumber(ts.tv_sec) * 1e9 + tonumber(ts.tv_nsec)
end
local readings = 1000000
local c0 = now()
for i = 1, readings do now() end
local clock_ns = (now() - c0) / (readings + 1)
local stamps = {}
for i = 0, n do stamps[i] = 0 end
stamps[0] = now()
for i = 1, n do local f = assert(loadfile("script.lua")); f(); stamps[i] = now() end
local out = {string.format("clock_ns %.3f", clock_ns)}
for i = 1, n do out[#out + 1] = string.format("%d", stamps[i] - stamps[i - 1]) end
io.write(table.concat(out, "\n"), "\n")
