-- What a user would run instead of the embedded Lua: a stock interpreter
-- (lua5.1, luajit or lua5.4; the code is the same on all three) loading and
-- running script.lua ITERATIONS times, its six globals written in Lua and
-- working on Lua variables. Run it in the folder that holds script.lua:
--   lua5.1 stock_loop.lua ITERATIONS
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

local n = assert(tonumber(arg[1]), "usage: lua stock_loop.lua ITERATIONS")
for i = 1, n do local f = assert(loadfile("script.lua")); f() end
