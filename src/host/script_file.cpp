#include "script_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

char* ReadScriptFile(const char* name, size_t* size) {
  struct stat st;
  if (stat(name, &st) != 0) return NULL;
  FILE* file = fopen(name, "r");
  if (file == NULL) return NULL;
  size_t capacity = static_cast<size_t>(st.st_size);
  char* buffer = static_cast<char*>(malloc(capacity + 1));
  if (buffer == NULL) {
    fclose(file);
    return NULL;
  }
  // A folder opens but fails to read.
  size_t read = fread(buffer, 1, capacity, file);
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    free(buffer);
    return NULL;
  }
  buffer[read] = '\0';
  *size = read;
  return buffer;
}
