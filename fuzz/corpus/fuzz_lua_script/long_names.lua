for _, n in ipairs({1022, 1023, 1024, 1025, 5000}) do
  SetUsername(string.rep('n', n - 1) .. '\0tail')
  assert(#GetUsername() <= 1023)
end
SetUsername(string.rep('\255', 2000))
return GetUsername()
