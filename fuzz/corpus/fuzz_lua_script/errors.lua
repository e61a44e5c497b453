local n = (n or 0) + 1
if n == 1 then error({}) end
debug = {traceback = function() error('in handler') end}
plus(1)
