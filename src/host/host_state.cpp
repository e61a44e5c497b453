// The host state every benchmark reads and writes: the user name and x.
#include "host_state.h"

#include <cstring>

char g_username[kUsernameSize];
uint64_t g_username_writes;
int32_t g_x;

void StoreUsername(const char* bytes, size_t length) {
  size_t n = length < kUsernameSize - 1 ? length : kUsernameSize - 1;
  memcpy(g_username, bytes, n);
  g_username[n] = '\0';
  ++g_username_writes;
}

void StoreUsername(const char* name) { StoreUsername(name, strnlen(name, kUsernameSize - 1)); }

void ResetHostState() {
  StoreUsername(kInitialUsername);
  g_x = 0;
}
