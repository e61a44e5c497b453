#include "js_script.h"

#include <cstdlib>
#include <cstring>

#include "script_file.h"

const char kJsScriptName[] = "script.js";

char* ReadJsScript(size_t* length) {
  size_t size = 0;
  char* text = ReadScriptFile(kJsScriptName, &size);
  if (text != NULL && size == 0) {
    free(text);
    return NULL;
  }
  // The text ends at its first zero byte, if any.
  if (text != NULL) *length = strlen(text);
  return text;
}
