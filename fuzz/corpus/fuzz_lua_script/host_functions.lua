print_lua(1, 'a', nil, {}, print_lua, 2.5)
local s = plus(2.5, -2.5) + plus(4294967297, 1) + plus(1e300, 0/0) + plus('3', ' 4 ')
SetX(-2.5)
if GetX() ~= -2 then error('GetX') end
SetX(2147483647.5)
return s, GetX(), SetUsername('a', 'b'), GetUsername()
