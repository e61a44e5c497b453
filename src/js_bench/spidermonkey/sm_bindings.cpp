// SpiderMonkey's side of the host state: plus, print, user and x, with the
// same conversions as V8's; and the globals a script runs in.
#include <js/CallArgs.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/PropertyAndElement.h>
#include <js/RootingAPI.h>
#include <js/String.h>

#include "host_state.h"
#include "one_byte_text.h"
#include "sm_internal.h"

// The string user reads, and the write count it was made at (js_engine.h).
static JS::PersistentRooted<JSString*>* g_user_string = nullptr;
static uint64_t g_user_string_writes;

int WriteSmOneByteText(JSContext* cx, JSString* s, char* out, size_t capacity) {
  size_t length = JS_GetStringLength(s);
  size_t n = length < capacity - 1 ? length : capacity - 1;
  // Each character's low 8 bits, as V8's WriteOneByte gives them.
  if (!JS_EncodeStringToBuffer(cx, s, out, n)) return -1;
  ZeroBytesToSpaces(out, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

bool SmOneByteText(JSContext* cx, JSString* s, std::string* text) {
  text->assign(JS_GetStringLength(s) + 1, '\0');
  int n = WriteSmOneByteText(cx, s, text->data(), text->size());
  if (n < 0) return false;
  text->resize(static_cast<size_t>(n));
  return true;
}

static bool SmPlus(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  uint32_t a = 0;
  uint32_t b = 0;
  if (!JS::ToUint32(cx, args.get(0), &a) || !JS::ToUint32(cx, args.get(1), &b)) return false;
  args.rval().setInt32(static_cast<int32_t>(a + b));
  return true;
}

// The one-byte text of chars[0, length) a piece at a time into a buffer on
// the stack, as printing would write it, and nothing kept.
template <typename Char>
static void WriteSmOneBytePieces(const Char* chars, size_t length) {
  char piece[4096];
  for (size_t at = 0; at < length; at += sizeof piece) {
    size_t n = length - at < sizeof piece ? length - at : sizeof piece;
    for (size_t i = 0; i < n; ++i) piece[i] = static_cast<char>(chars[at + i]);
    ZeroBytesToSpaces(piece, n);
  }
}

// Converts every argument as printing would, and prints nothing. Nothing is
// allocated outside SpiderMonkey, so a string of any length cannot end the
// process.
static bool SmPrint(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  for (unsigned i = 0; i < args.length(); ++i) {
    JS::RootedString s(cx, JS::ToString(cx, args[i]));
    if (s == nullptr) return false;
    JSLinearString* linear = JS_EnsureLinearString(cx, s);
    if (linear == nullptr) return false;
    JS::AutoCheckCannotGC nogc;
    size_t length = JS::GetLinearStringLength(linear);
    if (JS::LinearStringHasLatin1Chars(linear)) {
      WriteSmOneBytePieces(JS::GetLatin1LinearStringChars(nogc, linear), length);
    } else {
      WriteSmOneBytePieces(JS::GetTwoByteLinearStringChars(nogc, linear), length);
    }
  }
  args.rval().setUndefined();
  return true;
}

// g_username's bytes read as UTF-8, each invalid byte as U+FFFD (as V8's
// NewFromUtf8 reads them).
static JSString* NewUserString(JSContext* cx) {
  size_t length = 0;
  JS::UniqueTwoByteChars chars(
      JS::LossyUTF8CharsToNewTwoByteCharsZ(cx, JS::ConstUTF8CharsZ(g_username, strlen(g_username)),
                                           &length, js::MallocArena)
          .get());
  if (!chars) return nullptr;
  return JS_NewUCString(cx, std::move(chars), length);
}

static bool SmUserGetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (g_user_string_writes != g_username_writes || g_user_string->get() == nullptr) {
    JSString* s = NewUserString(cx);
    if (s == nullptr) return false;
    g_user_string->set(s);
    g_user_string_writes = g_username_writes;
  }
  args.rval().setString(g_user_string->get());
  return true;
}

// A toString that throws leaves the stored name as it was.
static bool SmUserSetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedString s(cx, JS::ToString(cx, args.get(0)));
  if (s == nullptr) return false;
  char name[kUsernameSize];
  int length = WriteSmOneByteText(cx, s, name, kUsernameSize);
  if (length < 0) return false;
  StoreUsername(name, static_cast<size_t>(length));
  args.rval().setUndefined();
  return true;
}

static bool SmXGetter(JSContext*, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setInt32(g_x);
  return true;
}

// ToInt32; a valueOf or toString that throws leaves x at 0.
static bool SmXSetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::HandleValue value = args.get(0);
  if (value.isInt32()) {
    g_x = value.toInt32();
  } else if (!JS::ToInt32(cx, value, &g_x)) {
    g_x = 0;
    return false;
  }
  args.rval().setUndefined();
  return true;
}

void ReleaseSmBindings() {
  delete g_user_string;
  g_user_string = nullptr;
}

static const JSClass kGlobalClass = {
    "global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

JSObject* NewPlainSmGlobal(JSContext* cx) {
  // The standard globals V8 has too: WeakRef, FinalizationRegistry,
  // SharedArrayBuffer and Atomics.
  JS::RealmOptions options;
  options.creationOptions()
      .setWeakRefsEnabled(JS::WeakRefSpecifier::EnabledWithoutCleanupSome)
      .setSharedMemoryAndAtomicsEnabled(true);
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (global == nullptr) return nullptr;
  JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) return nullptr;
  return global;
}

JSObject* NewSmGlobal(JSContext* cx) {
  if (g_user_string == nullptr) g_user_string = new JS::PersistentRooted<JSString*>(cx);
  // A string made in an earlier global's zone is not used in a new one.
  g_user_string->set(nullptr);
  JS::RootedObject global(cx, NewPlainSmGlobal(cx));
  if (global == nullptr) return nullptr;
  JSAutoRealm realm(cx, global);
  // Writable, enumerable and deletable, as V8's; user and x are accessor
  // properties (V8's SetAccessor makes data properties that call back).
  if (!JS_DefineFunction(cx, global, "plus", SmPlus, 2, JSPROP_ENUMERATE) ||
      !JS_DefineFunction(cx, global, "print", SmPrint, 0, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, global, "user", SmUserGetter, SmUserSetter, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, global, "x", SmXGetter, SmXSetter, JSPROP_ENUMERATE)) {
    return nullptr;
  }
  return global;
}
