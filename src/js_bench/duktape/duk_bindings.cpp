// Duktape's side of the host state: plus, print, user and x, with the same
// conversions as V8's.
//
// Every callback here may be left by longjmp at each Duktape call that can
// throw: they hold only plain values.
#include <cstdint>

#include "host_state.h"
#include "duk_internal.h"
#include "one_byte_text.h"

// The string user reads, and the write count it was made at (js_engine.h),
// kept alive in the heap's global stash.
static void* g_user_string = nullptr;
static uint64_t g_user_string_writes;
static const char kUserStashKey[] = "user";

void ReleaseDukBindings() { g_user_string = nullptr; }

DukUserCache TakeDukUserCache() {
  DukUserCache cache;
  cache.string = g_user_string;
  cache.writes = g_user_string_writes;
  g_user_string = nullptr;
  return cache;
}

void PutDukUserCache(const DukUserCache& cache) {
  g_user_string = cache.string;
  g_user_string_writes = cache.writes;
}

static duk_ret_t DukPlus(duk_context* ctx) {
  uint32_t a = duk_to_uint32(ctx, 0);
  uint32_t b = duk_to_uint32(ctx, 1);
  duk_push_int(ctx, static_cast<int32_t>(a + b));
  return 1;
}

// Converts every argument to a string, and prints nothing.
static duk_ret_t DukPrint(duk_context* ctx) {
  duk_idx_t count = duk_get_top(ctx);
  for (duk_idx_t i = 0; i < count; ++i) duk_to_string(ctx, i);
  return 0;
}

static duk_ret_t DukUserGetter(duk_context* ctx) {
  if (g_user_string != nullptr && g_user_string_writes == g_username_writes) {
    duk_push_heapptr(ctx, g_user_string);
    return 1;
  }
  // g_username as UTF-8; Duktape takes a string's bytes unchecked.
  char text[kCesu8PerByte * (kUsernameSize - 1)];
  size_t length = 0;
  while (g_username[length] != '\0') ++length;
  duk_push_lstring(ctx, text, Utf8ToCesu8(g_username, length, text, sizeof text));
  duk_push_global_stash(ctx);
  duk_dup(ctx, -2);
  duk_put_prop_string(ctx, -2, kUserStashKey);
  duk_pop(ctx);
  g_user_string = duk_get_heapptr(ctx, -1);
  g_user_string_writes = g_username_writes;
  return 1;
}

// A toString that throws leaves the stored name as it was.
static duk_ret_t DukUserSetter(duk_context* ctx) {
  duk_size_t length = 0;
  const char* bytes = duk_to_lstring(ctx, 0, &length);
  char name[kUsernameSize];
  StoreUsername(name, Utf8ToOneByte(bytes, length, name, sizeof name));
  return 0;
}

static duk_ret_t DukXGetter(duk_context* ctx) {
  duk_push_int(ctx, g_x);
  return 1;
}

static duk_ret_t DukToInt32(duk_context* ctx, void* udata) {
  *static_cast<int32_t*>(udata) = duk_to_int32(ctx, -1);
  return 0;
}

// ToInt32; a valueOf or toString that throws leaves x at 0, and its exception
// goes on into the script. A number needs no script code to convert.
static duk_ret_t DukXSetter(duk_context* ctx) {
  if (duk_is_number(ctx, 0)) {
    g_x = duk_to_int32(ctx, 0);
    return 0;
  }
  int32_t value = 0;
  duk_dup(ctx, 0);
  if (duk_safe_call(ctx, DukToInt32, &value, 1, 1) != DUK_EXEC_SUCCESS) {
    g_x = 0;
    return duk_throw(ctx);
  }
  g_x = value;
  return 0;
}

static void DefineAccessor(duk_context* ctx, const char* name, duk_c_function getter,
                           duk_c_function setter) {
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, getter, 0);
  duk_push_c_function(ctx, setter, 1);
  duk_def_prop(ctx, -4,
               DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE |
                   DUK_DEFPROP_SET_CONFIGURABLE);
}

void DefineDukBindings(duk_context* ctx) {
  duk_push_c_function(ctx, DukPlus, 2);
  duk_put_prop_string(ctx, -2, "plus");
  duk_push_c_function(ctx, DukPrint, DUK_VARARGS);
  duk_put_prop_string(ctx, -2, "print");
  DefineAccessor(ctx, "user", DukUserGetter, DukUserSetter);
  DefineAccessor(ctx, "x", DukXGetter, DukXSetter);
}
