// The JavaScript rows as one of tallyrig-precise's row groups, in the
// binaries that have them: script.js read into g_js_source, the engine's
// file's RegisterJsEngineRows, and ShutdownJsEngineRows after the last row.
#include <cstdlib>

#include "engine_rows.h"
#include "js_rows.h"
#include "js_script.h"

char* g_js_source = NULL;
size_t g_js_length = 0;

static bool ReadJsRowsScript() {
  g_js_source = ReadJsScript(&g_js_length);
  return g_js_source != NULL;
}

static void ShutdownJsRows() {
  ShutdownJsEngineRows();
  free(g_js_source);
}

extern const RowGroup kJsRows = {kJsEngineRows, "script.js (not empty)", ReadJsRowsScript,
                                 RegisterJsEngineRows, ShutdownJsRows};
