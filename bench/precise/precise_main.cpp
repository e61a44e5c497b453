// tallyrig-precise: what one iteration of each of Tallyrig's benchmarks costs,
// measured by Google Benchmark, beside the pieces each is made of. A binary
// has the row groups bench/CMakeLists.txt lists for it (kRowGroups); main
// reads the script of each group from the working folder, as tallyrig does
// (and no other: a binary without Lua rows never opens script.lua), and
// registers the rows of those whose script it could read.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "latency_rows.h"
#include "script_file.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!ReadLatencyRuns()) return 2;
  g_script_reader = "tallyrig-precise";
  bool read[kRowGroupCount];
  bool any_read = false;
  std::string scripts;  // of every group that needs one, for the message below
  for (size_t i = 0; i < kRowGroupCount; ++i) {
    const RowGroup& group = *kRowGroups[i];
    read[i] = group.script == NULL || group.read_script();
    if (group.script == NULL) continue;
    any_read = any_read || read[i];
    scripts += (scripts.empty() ? "" : " or ") + std::string(group.script);
  }
  if (!any_read) {
    fprintf(stderr, "tallyrig-precise: no readable %s in the working folder\n", scripts.c_str());
    return 1;
  }
  for (size_t i = 0; i < kRowGroupCount; ++i) {
    const RowGroup& group = *kRowGroups[i];
    if (read[i]) {
      group.add_rows();
    } else {
      fprintf(stderr, "tallyrig-precise: no readable %s here; the %s rows are skipped\n",
              group.script, group.rows);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (size_t i = 0; i < kRowGroupCount; ++i) {
    if (kRowGroups[i]->shutdown != NULL) kRowGroups[i]->shutdown();
  }
  return 0;
}
