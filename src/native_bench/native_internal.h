// The native baseline's one iteration, for its tests and benchmarks.
#pragma once

// If the name is "Ola Brek" it becomes "Dax Quillane"; x becomes 10000000.
void UpdateGlobals();
