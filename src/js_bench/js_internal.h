// The JavaScript benchmark's pieces, for the program, its tests and its
// benchmarks. Users of this header link V8 themselves.
#pragma once

#include <string>

#include <v8.h>

extern v8::Isolate* g_isolate;
extern v8::Global<v8::Context> g_context;
// Valid only inside the run's handle scope, until the context is made.
extern v8::Local<v8::ObjectTemplate> g_global_template;

// The global object template: plus, print, and the accessors user and x.
void CreateGlobalTemplate();

void JsPlus(const v8::FunctionCallbackInfo<v8::Value>& args);
void JsPrint(const v8::FunctionCallbackInfo<v8::Value>& args);
void JsUserGetter(v8::Local<v8::String> property, const v8::PropertyCallbackInfo<v8::Value>& info);
void JsUserSetter(v8::Local<v8::String> property, v8::Local<v8::Value> value,
                  const v8::PropertyCallbackInfo<void>& info);
void JsXGetter(v8::Local<v8::String> property, const v8::PropertyCallbackInfo<v8::Value>& info);
void JsXSetter(v8::Local<v8::String> property, v8::Local<v8::Value> value,
               const v8::PropertyCallbackInfo<void>& info);

// Forgets the string the user getter hands out; every write of g_username
// made while a context can read it must call this.
void ForgetUserString();

// Writes s as 8-bit text: one byte per character, its low 8 bits, a zero byte
// written as a space. At most capacity - 1 characters, then a NUL; returns
// the number of characters written. capacity must be at least 1.
int WriteOneByteText(v8::Isolate* isolate, v8::Local<v8::String> s, char* out, int capacity);
// The same text of the whole string.
std::string OneByteText(v8::Isolate* isolate, v8::Local<v8::String> s);

// script.js as a NUL-terminated malloc'd buffer, or NULL when it is missing,
// unreadable or empty.
char* ReadScriptFile();

// Compiles source once and runs it iterations times in g_context, then prints
// the report line and the last run's exception or result. False when
// compiling or the last run failed.
bool ExecuteScript(v8::Local<v8::String> source, v8::Local<v8::String> name, int iterations);

// One timed iteration.
inline v8::MaybeLocal<v8::Value> RunV8Iteration(v8::Local<v8::Script> script,
                                                v8::Local<v8::Context> context) {
  return script->Run(context);
}

extern const char kJsScriptName[];  // "script.js"
