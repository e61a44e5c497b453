// The JavaScript benchmark on Duktape.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_state.h"
#include "js_duktape.h"
#include "js_engine.h"
#include "js_lines.h"
#include "js_script.h"
#include "memory_budget.h"
#include "one_byte_text.h"
#include "report.h"

constexpr size_t kDefaultHeapCap = size_t{512} << 20;

size_t DefaultDuktapeHeapCap() {
  size_t budget = ScriptMemoryBudget();
  return budget < kDefaultHeapCap ? budget : kDefaultHeapCap;
}

std::atomic<bool> g_duk_stop_requested{false};

// The heap's allocator: malloc with each block's size in front of it, so
// that the heap's bytes can be counted against its cap.
static size_t g_heap_cap = 0;
static size_t g_heap_used = 0;
bool g_duk_heap_exhausted = false;
// Once the heap is exhausted, it may take this much more, so that the script
// reaches the stop check at its next instruction: else each refused
// allocation costs Duktape ten collections of a full heap first.
static size_t g_heap_room = 0;
constexpr size_t kRoomDivisor = 4;  // room: a quarter of the cap

struct alignas(alignof(std::max_align_t)) BlockHeader {
  size_t size;
};

static duk_context* g_heap_ctx = nullptr;

static void NoteExhausted() {
  g_duk_heap_exhausted = true;
  if (g_heap_ctx != nullptr) JsDukCheckSoon(g_heap_ctx);
}

static bool HeapGrants(size_t more) {
  size_t limit = g_duk_heap_exhausted ? g_heap_cap + g_heap_room : g_heap_cap;
  if (more <= limit - g_heap_used) return true;  // g_heap_used never passes limit
  NoteExhausted();
  return false;
}

static void* JsDukAlloc(void*, duk_size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader) || !HeapGrants(size)) return nullptr;
  BlockHeader* block = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + size));
  if (block == nullptr) {
    NoteExhausted();
    return nullptr;
  }
  block->size = size;
  g_heap_used += size;
  return block + 1;
}

static void JsDukFree(void*, void* ptr) {
  if (ptr == nullptr) return;
  BlockHeader* block = static_cast<BlockHeader*>(ptr) - 1;
  g_heap_used -= block->size;
  free(block);
}

static void* JsDukRealloc(void* udata, void* ptr, duk_size_t size) {
  if (ptr == nullptr) return JsDukAlloc(udata, size);
  if (size == 0) {
    JsDukFree(udata, ptr);
    return nullptr;
  }
  BlockHeader* block = static_cast<BlockHeader*>(ptr) - 1;
  size_t old_size = block->size;
  if (size > SIZE_MAX - sizeof(BlockHeader) || (size > old_size && !HeapGrants(size - old_size))) {
    return nullptr;
  }
  BlockHeader* moved = static_cast<BlockHeader*>(realloc(block, sizeof(BlockHeader) + size));
  if (moved == nullptr) {
    NoteExhausted();
    return nullptr;
  }
  moved->size = size;
  g_heap_used = g_heap_used - old_size + size;
  return moved + 1;
}

// Duktape's errors outside every protected call end up here; the program
// makes none, so this is a fault of Duktape's own.
static void JsDukFatal(void*, const char* message) {
  fprintf(stderr, "%s: Duktape fatal error: %s\n", kProgramName,
          message != nullptr ? message : "(no message)");
  fflush(stderr);
  abort();
}

// Asked by Duktape every 256K instructions of script code.
extern "C" duk_bool_t JsDukStopCheck(void*) {
  return g_duk_heap_exhausted || g_duk_stop_requested.load(std::memory_order_relaxed);
}

static duk_ret_t JsDukSetUp(duk_context* ctx, void*) {
  duk_push_global_object(ctx);
  DefineDuktapeBindings(ctx);
  duk_pop(ctx);
  return 0;
}

static duk_ret_t JsDukToString(duk_context* ctx, void*) {
  duk_to_string(ctx, -1);
  return 1;
}

// The value at the top of the stack as one-byte text into *text; false, with
// the stack as it was, when it cannot be made a string.
static bool OneByteTextOf(duk_context* ctx, std::string* text) {
  duk_dup(ctx, -1);
  if (duk_safe_call(ctx, JsDukToString, nullptr, 1, 1) != DUK_EXEC_SUCCESS) {
    duk_pop(ctx);
    return false;
  }
  duk_size_t length = 0;
  const char* bytes = duk_get_lstring(ctx, -1, &length);
  // Never more characters than bytes.
  text->resize(length + 1);
  text->resize(Utf8ToOneByte(bytes, length, &(*text)[0], text->size()));
  duk_pop(ctx);
  return true;
}

// The exception at the top of the stack, as the last line of the run.
static void PrintDuktapeException(duk_context* ctx) {
  if (g_duk_heap_exhausted) {
    PrintJsException(kJsHeapStop);
    return;
  }
  std::string text;
  if (OneByteTextOf(ctx, &text)) {
    PrintJsException(text);
  } else {
    PrintJsExceptionUnconvertible();
  }
}

duk_int_t CompileDuktapeScript(duk_context* ctx, const char* text, size_t length,
                               const char* name) {
  duk_push_string(ctx, name);
  return duk_pcompile_lstring_filename(ctx, 0, text, length);
}

// Compiles the text and runs it iterations times; the stack holds the
// compiled script, then the last run's result.
static void ExecuteDuktapeScript(duk_context* ctx, const char* text, size_t length,
                                 int iterations) {
  if (CompileDuktapeScript(ctx, text, length, kJsScriptName) != 0) {
    PrintDuktapeException(ctx);
    return;
  }
  duk_push_undefined(ctx);
  duk_int_t status = DUK_EXEC_SUCCESS;
  boost::posix_time::ptime start = TakeTime();
  for (int i = 0; i < iterations && !DuktapeHeapExhausted(); ++i) {
    status = RunDuktapeIteration(ctx);
  }
  boost::posix_time::ptime end = TakeTime();
  ReportElapsed("Duktape total execution time:", start, end);

  if (status != DUK_EXEC_SUCCESS || g_duk_heap_exhausted) {
    PrintDuktapeException(ctx);
    return;
  }
  if (duk_is_undefined(ctx, -1)) return;
  std::string result;
  if (OneByteTextOf(ctx, &result)) {
    PrintJsResult(result);
  } else {
    PrintJsResultUnconvertible();
  }
}

duk_context* NewDuktapeHeap(size_t heap_cap_bytes, bool bindings) {
  g_heap_cap = heap_cap_bytes != 0 ? heap_cap_bytes : DefaultDuktapeHeapCap();
  g_heap_room = g_heap_cap / kRoomDivisor;
  g_heap_used = 0;
  g_duk_heap_exhausted = false;
  duk_context* ctx = duk_create_heap(JsDukAlloc, JsDukRealloc, JsDukFree, nullptr, JsDukFatal);
  if (ctx == nullptr) return nullptr;
  if (bindings) {
    if (duk_safe_call(ctx, JsDukSetUp, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
      duk_destroy_heap(ctx);
      return nullptr;
    }
    duk_pop(ctx);
  }
  g_heap_ctx = ctx;
  return ctx;
}

size_t DuktapeHeapBytes() { return g_heap_used; }

void DestroyDuktapeHeap(duk_context* ctx) {
  // Finalizers the script left run as the heap goes; the stop check ends any
  // that would run on and on.
  ReleaseDuktapeBindings();
  g_duk_heap_exhausted = true;
  g_heap_ctx = nullptr;
  duk_destroy_heap(ctx);
  g_duk_heap_exhausted = false;
}

void RunDuktapeBenchmark(int iterations, size_t heap_cap_bytes) {
  size_t length = 0;
  char* text = ReadJsScript(&length);
  if (text == NULL) {
    PrintUnableToExecute();
    return;
  }
  duk_context* ctx = NewDuktapeHeap(heap_cap_bytes, true);
  if (ctx == nullptr) {
    free(text);
    PrintUnableToExecute();
    return;
  }
  ResetHostState();
  ExecuteDuktapeScript(ctx, text, length, iterations);
  free(text);
  DestroyDuktapeHeap(ctx);
}

void RunJsBenchmark(int iterations) { RunDuktapeBenchmark(iterations); }

// Each run's heap is destroyed at its end.
void ShutdownJsEngine() {}
