#include "script_file.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What a read starts with when the file gives no size of its own.
static const size_t kFirstCapacity = 4096;

char* ReadScriptFile(const char* name, size_t* size) {
  FILE* file = fopen(name, "r");
  if (file == NULL) return NULL;
  // The size stat gives is only a first guess: a pipe, a FIFO or a /proc file
  // gives 0, and a file may grow while it is read. One byte more than a
  // regular file's size lets its end be seen without growing the buffer.
  struct stat st;
  size_t capacity = kFirstCapacity;
  if (fstat(fileno(file), &st) == 0 && st.st_size > 0 &&
      static_cast<uintmax_t>(st.st_size) < SIZE_MAX - 1) {
    capacity = static_cast<size_t>(st.st_size) + 1;
  }
  char* buffer = static_cast<char*>(malloc(capacity + 1));
  size_t length = 0;
  while (buffer != NULL) {
    // fread returns short only at the end or on an error (a folder opens but
    // fails to read).
    length += fread(buffer + length, 1, capacity - length, file);
    if (length < capacity) break;
    char* grown =
        capacity < SIZE_MAX / 2 - 1 ? static_cast<char*>(realloc(buffer, capacity * 2 + 1)) : NULL;
    if (grown == NULL) free(buffer);
    buffer = grown;
    capacity *= 2;
  }
  bool failed = buffer == NULL || ferror(file) != 0;
  fclose(file);
  if (failed) {
    free(buffer);
    return NULL;
  }
  buffer[length] = '\0';
  *size = length;
  return buffer;
}
