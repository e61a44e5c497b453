// The allocator Duktape's heap runs on: malloc, with every block counted
// against the heap's cap. Each heap's count is its allocator's user data, so
// that heaps alive at once keep counts of their own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "duk_internal.h"
#include "js_engine.h"

// Once the heap is exhausted, it may take this much more, so that the script
// reaches the stop check at its next instruction: else each refused
// allocation costs Duktape ten collections of a full heap first.
constexpr size_t kRoomDivisor = 4;  // room: a quarter of the cap

struct alignas(alignof(std::max_align_t)) BlockHeader {
  size_t size;
};

DukHeapCount* NewDukHeapCount(size_t cap_bytes) {
  DukHeapCount* count = new (std::nothrow) DukHeapCount;
  if (count == nullptr) return nullptr;
  count->cap = cap_bytes;
  count->room = cap_bytes / kRoomDivisor;
  return count;
}

void DeleteDukHeapCount(DukHeapCount* count) { delete count; }

DukHeapCount* DukCountOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return static_cast<DukHeapCount*>(functions.udata);
}

static void NoteExhausted(DukHeapCount* count) {
  count->exhausted = true;
  if (count->ctx != nullptr) DukCheckSoon(count->ctx);
}

static bool HeapGrants(DukHeapCount* count, size_t more) {
  size_t limit = count->exhausted ? count->cap + count->room : count->cap;
  if (more <= limit - count->used) return true;  // used never passes limit
  NoteExhausted(count);
  return false;
}

void* DukAlloc(void* udata, duk_size_t size) {
  DukHeapCount* count = static_cast<DukHeapCount*>(udata);
  if (size > SIZE_MAX - sizeof(BlockHeader) || !HeapGrants(count, size)) return nullptr;
  BlockHeader* block = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + size));
  if (block == nullptr) {
    NoteExhausted(count);
    return nullptr;
  }
  block->size = size;
  count->used += size;
  count->given += size;
  ++count->grants;
  return block + 1;
}

void DukFree(void* udata, void* ptr) {
  if (ptr == nullptr) return;
  BlockHeader* block = static_cast<BlockHeader*>(ptr) - 1;
  static_cast<DukHeapCount*>(udata)->used -= block->size;
  free(block);
}

void* DukRealloc(void* udata, void* ptr, duk_size_t size) {
  if (ptr == nullptr) return DukAlloc(udata, size);
  if (size == 0) {
    DukFree(udata, ptr);
    return nullptr;
  }
  DukHeapCount* count = static_cast<DukHeapCount*>(udata);
  BlockHeader* block = static_cast<BlockHeader*>(ptr) - 1;
  size_t old_size = block->size;
  if (size > SIZE_MAX - sizeof(BlockHeader) ||
      (size > old_size && !HeapGrants(count, size - old_size))) {
    return nullptr;
  }
  BlockHeader* moved = static_cast<BlockHeader*>(realloc(block, sizeof(BlockHeader) + size));
  if (moved == nullptr) {
    NoteExhausted(count);
    return nullptr;
  }
  moved->size = size;
  count->used = count->used - old_size + size;
  if (size > old_size) {
    count->given += size - old_size;
    ++count->grants;
  }
  return moved + 1;
}

// ---- Counted per operation (js_engine.h) ----

static DukHeapCount g_duk_count_start;

void JsStartAllocCount() {
  duk_context* ctx = DukOpenContext();
  if (ctx != nullptr) g_duk_count_start = *DukCountOf(ctx);
}

JsAllocCount JsStopAllocCount() {
  JsAllocCount count;
  duk_context* ctx = DukOpenContext();
  if (ctx == nullptr) return count;
  const DukHeapCount* now = DukCountOf(ctx);
  count.bytes = static_cast<double>(now->given - g_duk_count_start.given);
  count.allocations = static_cast<double>(now->grants - g_duk_count_start.grants);
  return count;
}
