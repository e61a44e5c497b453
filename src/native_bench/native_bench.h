// The baseline: the scripts' workload written in plain C++.
#pragma once

// One iteration: if the name is "Ola Brek" it becomes "Dax Quillane"; x
// becomes 10000000.
void UpdateGlobals();

// Resets the name (not x), then times kIterations calls of UpdateGlobals.
void RunNativeBenchmark();
