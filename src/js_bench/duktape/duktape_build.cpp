// Duktape itself, with the configuration made beside it in the build folder,
// and the one function the benchmark needs that reaches into its internals.
#include "duktape.c"

// Makes the thread running script code ask DukStopCheck before its next
// instruction, instead of up to 256K instructions later; as Duktape's
// debugger does to pause at once. Safe anywhere, allocators included: it only
// moves the countdown of the executor's interrupt.
extern "C" void DukCheckSoon(duk_context* ctx) {
  duk_hthread* thr = reinterpret_cast<duk_hthread*>(ctx)->heap->curr_thread;
  if (thr == NULL) return;
  thr->interrupt_init -= thr->interrupt_counter;
  thr->interrupt_counter = 0;
}
