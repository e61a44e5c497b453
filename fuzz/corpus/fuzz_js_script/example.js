// The workload every engine runs: rename Ola Brek once, then set x.
if (user == "Ola Brek") {
  user = "Dax Quillane";
}
x = 10000000;
