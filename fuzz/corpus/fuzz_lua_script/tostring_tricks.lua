local t = setmetatable({}, {__tostring = function() SetUsername('from tostring') return 'T' end})
print_lua(t, t)
tostring = function(v) if v == 2 then return {} end return 'x' end
print_lua(1, 2)
