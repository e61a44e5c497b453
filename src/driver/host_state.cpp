/*
 * Stores the shared name, cut so its terminator always fits, and x.
 */
#include "host_state.h"

#include <cstring>

char g_username[kUsernameSize];
int32_t g_x;

void StoreUsername(const char* name) {
  size_t n = strnlen(name, kUsernameSize - 1);
  memcpy(g_username, name, n);
  g_username[n] = '\0';
}
