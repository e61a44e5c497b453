local t = {}
for i = 1, 300 do t[i] = i end
SetX(unpack(t))
return unpack(t)
