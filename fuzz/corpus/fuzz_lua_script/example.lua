-- The workload every engine runs: rename Ola Brek once, then set x.
if GetUsername() == "Ola Brek" then
  SetUsername("Dax Quillane")
end
SetX(10000000)
