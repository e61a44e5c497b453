// The allocator Duktape's heap runs on: malloc, with every block counted
// against the heap's cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "duk_internal.h"

static size_t g_duk_heap_cap = 0;
static size_t g_duk_heap_used = 0;
bool g_duk_heap_exhausted = false;
// Once the heap is exhausted, it may take this much more, so that the script
// reaches the stop check at its next instruction: else each refused
// allocation costs Duktape ten collections of a full heap first.
static size_t g_duk_heap_room = 0;
constexpr size_t kRoomDivisor = 4;  // room: a quarter of the cap

struct alignas(alignof(std::max_align_t)) BlockHeader {
  size_t size;
};

static duk_context* g_duk_heap_ctx = nullptr;

static void NoteExhausted() {
  g_duk_heap_exhausted = true;
  if (g_duk_heap_ctx != nullptr) DukCheckSoon(g_duk_heap_ctx);
}

static bool HeapGrants(size_t more) {
  size_t limit = g_duk_heap_exhausted ? g_duk_heap_cap + g_duk_heap_room : g_duk_heap_cap;
  if (more <= limit - g_duk_heap_used) return true;  // g_duk_heap_used never passes limit
  NoteExhausted();
  return false;
}

void* DukAlloc(void*, duk_size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader) || !HeapGrants(size)) return nullptr;
  BlockHeader* block = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + size));
  if (block == nullptr) {
    NoteExhausted();
    return nullptr;
  }
  block->size = size;
  g_duk_heap_used += size;
  return block + 1;
}

void DukFree(void*, void* ptr) {
  if (ptr == nullptr) return;
  BlockHeader* block = static_cast<BlockHeader*>(ptr) - 1;
  g_duk_heap_used -= block->size;
  free(block);
}

void* DukRealloc(void* udata, void* ptr, duk_size_t size) {
  if (ptr == nullptr) return DukAlloc(udata, size);
  if (size == 0) {
    DukFree(udata, ptr);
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
  g_duk_heap_used = g_duk_heap_used - old_size + size;
  return moved + 1;
}

void ResetDukHeapCount(size_t cap_bytes) {
  g_duk_heap_cap = cap_bytes;
  g_duk_heap_room = g_duk_heap_cap / kRoomDivisor;
  g_duk_heap_used = 0;
  g_duk_heap_exhausted = false;
  g_duk_heap_ctx = nullptr;
}

void SetDukHeapContext(duk_context* ctx) { g_duk_heap_ctx = ctx; }

size_t DukHeapBytes() { return g_duk_heap_used; }
