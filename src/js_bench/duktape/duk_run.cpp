// Duktape's heap: its life, its stop check, compiling script.js and reading
// a value back as text.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "duk_internal.h"
#include "host_state.h"
#include "memory_budget.h"
#include "one_byte_text.h"

constexpr size_t kDefaultHeapCap = size_t{512} << 20;

size_t DefaultDukHeapCap() {
  size_t budget = ScriptMemoryBudget();
  return budget < kDefaultHeapCap ? budget : kDefaultHeapCap;
}

std::atomic<bool> g_duk_stop_requested{false};

// Duktape's errors outside every protected call end up here; the program
// makes none, so this is a fault of Duktape's own.
static void DukFatal(void*, const char* message) {
  fprintf(stderr, "%s: Duktape fatal error: %s\n", kProgramName,
          message != nullptr ? message : "(no message)");
  fflush(stderr);
  abort();
}

// Asked by Duktape every 256K instructions of script code.
extern "C" duk_bool_t DukStopCheck(void* udata) {
  return static_cast<DukHeapCount*>(udata)->exhausted || g_duk_stop_requested.load(std::memory_order_relaxed);
}

// Stack: [ ] -> [ ] with the bindings on the global object.
static duk_ret_t DukSetUp(duk_context* ctx, void*) {
  duk_push_global_object(ctx);  // [ global ]
  DefineDukBindings(ctx);
  duk_pop(ctx);  // [ ]
  return 0;
}

static duk_ret_t DukToString(duk_context* ctx, void*) {
  duk_to_string(ctx, -1);
  return 1;
}

bool DukOneByteText(duk_context* ctx, std::string* text) {
  duk_dup(ctx, -1);  // [ ... value value ]
  if (duk_safe_call(ctx, DukToString, nullptr, 1, 1) != DUK_EXEC_SUCCESS) {
    duk_pop(ctx);  // [ ... value ]
    return false;
  }
  // [ ... value string ]
  duk_size_t length = 0;
  const char* bytes = duk_get_lstring(ctx, -1, &length);
  // Never more characters than bytes.
  text->resize(length + 1);
  text->resize(Utf8ToOneByte(bytes, length, &(*text)[0], text->size()));
  duk_pop(ctx);  // [ ... value ]
  return true;
}

duk_int_t CompileDukScript(duk_context* ctx, const char* text, size_t length, const char* name) {
  duk_push_string(ctx, name);  // [ ... name ]
  return duk_pcompile_lstring_filename(ctx, 0, text, length);
}

duk_context* NewDukHeap(size_t heap_cap_bytes, bool bindings) {
  DukHeapCount* count =
      NewDukHeapCount(heap_cap_bytes != 0 ? heap_cap_bytes : DefaultDukHeapCap());
  if (count == nullptr) return nullptr;
  duk_context* ctx = duk_create_heap(DukAlloc, DukRealloc, DukFree, count, DukFatal);
  if (ctx == nullptr) {
    DeleteDukHeapCount(count);
    return nullptr;
  }
  if (bindings) {
    if (duk_safe_call(ctx, DukSetUp, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
      duk_destroy_heap(ctx);
      DeleteDukHeapCount(count);
      return nullptr;
    }
    duk_pop(ctx);  // the call's result: [ ]
  }
  count->ctx = ctx;
  return ctx;
}

void DestroyDukHeap(duk_context* ctx) {
  // Finalizers the script left run as the heap goes; the stop check ends any
  // that would run on and on.
  ReleaseDukBindings();
  DukHeapCount* count = DukCountOf(ctx);
  count->exhausted = true;
  count->ctx = nullptr;
  duk_destroy_heap(ctx);
  DeleteDukHeapCount(count);
}
