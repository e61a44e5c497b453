// For the build on Debian's libduktape, which has no execution check: there
// is no check to bring forward, and no internals to reach.
#include "duk_internal.h"

extern "C" void DukCheckSoon(duk_context*) {}
