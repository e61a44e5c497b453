// Reading a script file whole, never more than kMaxScriptBytes of it.
#include "script_file.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host_state.h"

const char* g_script_reader = kProgramName;

// What a read starts with when the file gives no size of its own.
static const size_t kFirstCapacity = 4096;

void DescribeScriptRefusal(const char* name, char* out, size_t size) {
  snprintf(out, size, "%s is larger than %zu MiB (%zu bytes), more than a script may hold; not read",
           name, kMaxScriptBytes >> 20, kMaxScriptBytes);
}

static void WriteRefusal(const char* name) {
  char text[256];
  DescribeScriptRefusal(name, text, sizeof text);
  fprintf(stderr, "%s: %s\n", g_script_reader, text);
  fflush(stderr);
}

bool ScriptFileTooLarge(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uintmax_t>(st.st_size) > kMaxScriptBytes;
}

char* ReadScriptFile(const char* name, size_t* size) {
  FILE* file = fopen(name, "r");
  if (file == NULL) return NULL;
  // The size stat gives is only a first guess: a pipe, a FIFO or a /proc file
  // gives 0, and a file may grow while it is read. One byte more than a
  // regular file's size lets its end be seen without growing the buffer; the
  // buffer never grows past one byte more than a script may hold, which is
  // how a file past the bound is seen whatever its size says.
  struct stat st;
  size_t capacity = kFirstCapacity;
  if (fstat(fileno(file), &st) == 0 && st.st_size > 0) {
    if (static_cast<uintmax_t>(st.st_size) > kMaxScriptBytes) {
      fclose(file);
      WriteRefusal(name);
      return NULL;
    }
    capacity = static_cast<size_t>(st.st_size) + 1;
  }
  char* buffer = static_cast<char*>(malloc(capacity + 1));
  size_t length = 0;
  bool too_large = false;
  while (buffer != NULL) {
    // fread returns short only at the end or on an error (a folder opens but
    // fails to read).
    length += fread(buffer + length, 1, capacity - length, file);
    if (length < capacity) break;
    if (capacity > kMaxScriptBytes) {
      too_large = true;
      break;
    }
    size_t grown_capacity = capacity <= kMaxScriptBytes / 2 ? capacity * 2 : kMaxScriptBytes + 1;
    char* grown = static_cast<char*>(realloc(buffer, grown_capacity + 1));
    if (grown == NULL) free(buffer);
    buffer = grown;
    capacity = grown_capacity;
  }
  bool failed = too_large || buffer == NULL || ferror(file) != 0;
  fclose(file);
  if (failed) {
    free(buffer);
    if (too_large) WriteRefusal(name);
    return NULL;
  }
  buffer[length] = '\0';
  *size = length;
  return buffer;
}
