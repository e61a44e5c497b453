// The Lua state's allocator and its budget: every allocation of a state the
// program makes is counted, and growth past the state's limit is refused, so
// that a script filling memory gets Lua's own "not enough memory" inside it.
#include <cstddef>

#include "lua_compat.h"
#include "lua_internal.h"

LuaHostData* LuaHostDataOf(lua_State* L) {
  void* data = NULL;
  lua_getallocf(L, &data);
  return static_cast<LuaHostData*>(data);
}

void* LuaBudgetAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  LuaHostData* memory = static_cast<LuaHostData*>(ud);
  size_t old_size = ptr == NULL ? 0 : osize;  // a new block's osize is no size
  // Sizes can come from a script (a precompiled chunk's string lengths), so
  // the sum is not formed where it could wrap.
  if (nsize > old_size) {
    size_t growth = nsize - old_size;
    if (growth > memory->limit || memory->used > memory->limit - growth) return NULL;
  }
  void* p = memory->inner(memory->inner_ud, ptr, osize, nsize);
  if (p == NULL && nsize != 0) return NULL;
  memory->used = memory->used - old_size + nsize;
  if (nsize > old_size) {
    memory->given += nsize - old_size;
    ++memory->grants;
  }
  return p;
}

size_t LuaMemoryInUse(lua_State* L) {
  return static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 +
         static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
}
