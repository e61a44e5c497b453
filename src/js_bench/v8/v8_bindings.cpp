// V8's side of the host state: plus, print, user and x, bound as each
// binding style binds them.
#include <cstdlib>

#include "host_state.h"
#include "v8_internal.h"
#include "one_byte_text.h"

// The string user reads, and the write count it was made at (js_engine.h).
static v8::Global<v8::String> g_user_string;
static uint64_t g_user_string_writes;

int WriteV8OneByteText(v8::Isolate* isolate, v8::Local<v8::String> s, char* out, int capacity) {
  int n = s->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(out), 0, capacity - 1,
                          v8::String::NO_NULL_TERMINATION);
  ZeroBytesToSpaces(out, static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}

std::string V8OneByteText(v8::Isolate* isolate, v8::Local<v8::String> s) {
  std::string text(static_cast<size_t>(s->Length()) + 1, '\0');
  int n = WriteV8OneByteText(isolate, s, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

void JsPlus(const v8::FunctionCallbackInfo<v8::Value>& args) {
  v8::Local<v8::Context> context = args.GetIsolate()->GetCurrentContext();
  uint32_t a = 0;
  uint32_t b = 0;
  if (!args[0]->Uint32Value(context).To(&a) || !args[1]->Uint32Value(context).To(&b)) return;
  args.GetReturnValue().Set(static_cast<int32_t>(a + b));
}

// Converts every argument as printing would, and prints nothing.
void JsPrint(const v8::FunctionCallbackInfo<v8::Value>& args) {
  v8::Isolate* isolate = args.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The one-byte text a piece at a time into a buffer on the stack, and
  // nothing kept: nothing is allocated outside V8, so a string of any length
  // cannot end the process.
  char piece[4096];
  for (int i = 0; i < args.Length(); ++i) {
    v8::HandleScope scope(isolate);
    v8::Local<v8::String> s;
    if (!args[i]->ToString(context).ToLocal(&s)) return;
    int length = s->Length();
    for (int at = 0; at < length; at += static_cast<int>(sizeof piece)) {
      int n = s->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(piece), at,
                              static_cast<int>(sizeof piece), v8::String::NO_NULL_TERMINATION);
      ZeroBytesToSpaces(piece, static_cast<size_t>(n));
    }
  }
  args.GetReturnValue().SetUndefined();
}

// The four accesses, whichever way a binding style reaches them.

static inline void ReadUser(v8::Isolate* isolate, v8::ReturnValue<v8::Value> result) {
  if (g_user_string.IsEmpty() || g_user_string_writes != g_username_writes) {
    v8::Local<v8::String> s;
    // At most 1023 bytes: far below V8's string length limit.
    if (!v8::String::NewFromUtf8(isolate, g_username).ToLocal(&s)) return;
    g_user_string.Reset(isolate, s);
    g_user_string_writes = g_username_writes;
  }
  result.Set(g_user_string);
}

// A toString that throws leaves the stored name as it was.
static inline void WriteUser(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::Local<v8::String> s;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&s)) return;
  char name[kUsernameSize];
  int length = WriteV8OneByteText(isolate, s, name, kUsernameSize);
  StoreUsername(name, static_cast<size_t>(length));
}

// Every int32 is a number JavaScript holds exactly; V8 keeps it unboxed.
static inline void ReadX(v8::ReturnValue<v8::Value> result) { result.Set(g_x); }

// ToInt32; a valueOf or toString that throws leaves x at 0. An int32 needs
// no conversion, and so no context.
static inline void WriteX(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value->IsInt32()) {
    g_x = value.As<v8::Int32>()->Value();
    return;
  }
  g_x = value->Int32Value(isolate->GetCurrentContext()).FromMaybe(0);
}

void JsUserGetter(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info) {
  ReadUser(info.GetIsolate(), info.GetReturnValue());
}

void JsUserSetter(v8::Local<v8::String>, v8::Local<v8::Value> value,
                  const v8::PropertyCallbackInfo<void>& info) {
  WriteUser(info.GetIsolate(), value);
}

void JsXGetter(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info) {
  ReadX(info.GetReturnValue());
}

void JsXSetter(v8::Local<v8::String>, v8::Local<v8::Value> value,
               const v8::PropertyCallbackInfo<void>& info) {
  WriteX(info.GetIsolate(), value);
}

// The accessor pair style: getter and setter are JavaScript functions.
static void JsUserGetterFunction(const v8::FunctionCallbackInfo<v8::Value>& args) {
  ReadUser(args.GetIsolate(), args.GetReturnValue());
}

static void JsUserSetterFunction(const v8::FunctionCallbackInfo<v8::Value>& args) {
  WriteUser(args.GetIsolate(), args[0]);
}

static void JsXGetterFunction(const v8::FunctionCallbackInfo<v8::Value>& args) {
  ReadX(args.GetReturnValue());
}

static void JsXSetterFunction(const v8::FunctionCallbackInfo<v8::Value>& args) {
  WriteX(args.GetIsolate(), args[0]);
}

// The interceptor style: every named access to the global comes here; only
// user and x are taken, the rest goes on as if there were no interceptor.
static v8::Global<v8::String> g_user_name;
static v8::Global<v8::String> g_x_name;

static void JsGlobalGetter(v8::Local<v8::Name> property,
                           const v8::PropertyCallbackInfo<v8::Value>& info) {
  if (g_user_name == property) {
    ReadUser(info.GetIsolate(), info.GetReturnValue());
  } else if (g_x_name == property) {
    ReadX(info.GetReturnValue());
  }
}

static void JsGlobalSetter(v8::Local<v8::Name> property, v8::Local<v8::Value> value,
                           const v8::PropertyCallbackInfo<v8::Value>& info) {
  if (g_user_name == property) {
    WriteUser(info.GetIsolate(), value);
  } else if (g_x_name == property) {
    WriteX(info.GetIsolate(), value);
  } else {
    return;
  }
  info.GetReturnValue().Set(value);  // taken: no property is written
}

void ReleaseV8Bindings() {
  g_user_string.Reset();
  g_user_name.Reset();
  g_x_name.Reset();
}

const char* const kBindingStyleNames[kBindingStyleCount] = {
    "accessor", "native_data", "accessor_pair", "interceptor", "prototype_accessor"};

static v8::Local<v8::String> Name(v8::Isolate* isolate, const char* text) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kInternalized).ToLocalChecked();
}

v8::Local<v8::ObjectTemplate> CreateGlobalTemplate(v8::Isolate* isolate, BindingStyle style) {
  // Only the prototype style needs the global object's constructor.
  v8::Local<v8::FunctionTemplate> constructor;
  v8::Local<v8::ObjectTemplate> global;
  if (style == BindingStyle::kPrototypeAccessor) {
    constructor = v8::FunctionTemplate::New(isolate);
    global = constructor->InstanceTemplate();
  } else {
    global = v8::ObjectTemplate::New(isolate);
  }
  global->Set(Name(isolate, "plus"), v8::FunctionTemplate::New(isolate, JsPlus));
  global->Set(Name(isolate, "print"), v8::FunctionTemplate::New(isolate, JsPrint));
  v8::Local<v8::String> user = Name(isolate, "user");
  v8::Local<v8::String> x = Name(isolate, "x");
  switch (style) {
    case BindingStyle::kAccessor:
      global->SetAccessor(user, JsUserGetter, JsUserSetter);
      global->SetAccessor(x, JsXGetter, JsXSetter);
      break;
    case BindingStyle::kNativeData:
      global->SetNativeDataProperty(user, JsUserGetter, JsUserSetter);
      global->SetNativeDataProperty(x, JsXGetter, JsXSetter);
      break;
    case BindingStyle::kAccessorPair:
      global->SetAccessorProperty(user, v8::FunctionTemplate::New(isolate, JsUserGetterFunction),
                                  v8::FunctionTemplate::New(isolate, JsUserSetterFunction));
      global->SetAccessorProperty(x, v8::FunctionTemplate::New(isolate, JsXGetterFunction),
                                  v8::FunctionTemplate::New(isolate, JsXSetterFunction));
      break;
    case BindingStyle::kInterceptor:
      g_user_name.Reset(isolate, user);
      g_x_name.Reset(isolate, x);
      global->SetHandler(v8::NamedPropertyHandlerConfiguration(
          JsGlobalGetter, JsGlobalSetter, nullptr, nullptr, nullptr, v8::Local<v8::Value>(),
          v8::PropertyHandlerFlags::kOnlyInterceptStrings));
      break;
    case BindingStyle::kPrototypeAccessor:
      constructor->PrototypeTemplate()->SetAccessor(user, JsUserGetter, JsUserSetter);
      constructor->PrototypeTemplate()->SetAccessor(x, JsXGetter, JsXSetter);
      break;
  }
  return global;
}

v8::MaybeLocal<v8::Context> NewBenchmarkContext(v8::Isolate* isolate, BindingStyle style) {
  return v8::Context::New(isolate, nullptr, CreateGlobalTemplate(isolate, style));
}
