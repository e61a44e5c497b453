// JavaScript's side of the host state.
#include <cstdlib>

#include "host_state.h"
#include "js_internal.h"

// The string the user getter returns, made from g_username on the first read
// after a write: g_user_string_writes is the write count it was made at.
// Scripts cannot tell it from a new string per read.
static v8::Global<v8::String> g_user_string;
static uint64_t g_user_string_writes;

void ReleaseUserString() { g_user_string.Reset(); }

int WriteOneByteText(v8::Isolate* isolate, v8::Local<v8::String> s, char* out, int capacity) {
  int n = s->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(out), 0, capacity - 1,
                          v8::String::NO_NULL_TERMINATION);
  for (int i = 0; i < n; ++i) {
    if (out[i] == '\0') out[i] = ' ';
  }
  out[n] = '\0';
  return n;
}

std::string OneByteText(v8::Isolate* isolate, v8::Local<v8::String> s) {
  std::string text(static_cast<size_t>(s->Length()) + 1, '\0');
  int n = WriteOneByteText(isolate, s, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

// As ECMAScript's own functions do, a conversion that throws ends the call:
// its exception goes on into the script, and the later argument is not
// converted.
void JsPlus(const v8::FunctionCallbackInfo<v8::Value>& args) {
  v8::Local<v8::Context> context = args.GetIsolate()->GetCurrentContext();
  uint32_t a = 0;
  uint32_t b = 0;
  if (!args[0]->Uint32Value(context).To(&a) || !args[1]->Uint32Value(context).To(&b)) return;
  args.GetReturnValue().Set(static_cast<int32_t>(a + b));
}

// Converts every argument as printing would, and prints nothing. A
// conversion that throws ends the call, as in JsPlus.
void JsPrint(const v8::FunctionCallbackInfo<v8::Value>& args) {
  v8::Isolate* isolate = args.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  for (int i = 0; i < args.Length(); ++i) {
    v8::HandleScope scope(isolate);
    v8::Local<v8::String> s;
    if (!args[i]->ToString(context).ToLocal(&s)) return;
    std::string discarded = OneByteText(isolate, s);
    (void)discarded;
  }
  args.GetReturnValue().SetUndefined();
}

void JsUserGetter(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info) {
  if (g_user_string.IsEmpty() || g_user_string_writes != g_username_writes) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::String> s;
    // At most 1023 bytes: far below V8's string length limit.
    if (!v8::String::NewFromUtf8(isolate, g_username).ToLocal(&s)) return;
    g_user_string.Reset(isolate, s);
    g_user_string_writes = g_username_writes;
  }
  info.GetReturnValue().Set(g_user_string);
}

// A toString that throws leaves the stored name as it was.
void JsUserSetter(v8::Local<v8::String>, v8::Local<v8::Value> value,
                  const v8::PropertyCallbackInfo<void>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::String> s;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&s)) return;
  char name[kUsernameSize];
  int length = WriteOneByteText(isolate, s, name, kUsernameSize);
  StoreUsername(name, static_cast<size_t>(length));
}

// Every int32 is a number JavaScript holds exactly; V8 keeps it unboxed.
void JsXGetter(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(g_x);
}

// ToInt32; a valueOf or toString that throws leaves x at 0. An int32 needs
// no conversion, and so no context.
void JsXSetter(v8::Local<v8::String>, v8::Local<v8::Value> value,
               const v8::PropertyCallbackInfo<void>& info) {
  if (value->IsInt32()) {
    g_x = value.As<v8::Int32>()->Value();
    return;
  }
  g_x = value->Int32Value(info.GetIsolate()->GetCurrentContext()).FromMaybe(0);
}

static v8::Local<v8::String> Name(v8::Isolate* isolate, const char* text) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kInternalized).ToLocalChecked();
}

v8::Local<v8::ObjectTemplate> CreateGlobalTemplate(v8::Isolate* isolate) {
  v8::Local<v8::ObjectTemplate> global = v8::ObjectTemplate::New(isolate);
  global->Set(Name(isolate, "plus"), v8::FunctionTemplate::New(isolate, JsPlus));
  global->Set(Name(isolate, "print"), v8::FunctionTemplate::New(isolate, JsPrint));
  global->SetAccessor(Name(isolate, "user"), JsUserGetter, JsUserSetter);
  global->SetAccessor(Name(isolate, "x"), JsXGetter, JsXSetter);
  return global;
}

v8::MaybeLocal<v8::Context> NewBenchmarkContext(v8::Isolate* isolate) {
  return v8::Context::New(isolate, nullptr, CreateGlobalTemplate(isolate));
}
