// The one-byte text helpers and the user name store, fed JavaScript strings
// made from the input: Latin-1 bytes, UTF-16 code units (lone surrogates,
// U+0000 and characters beyond 8 bits included) or UTF-8, repeated to lengths
// around and far beyond the name's 1023 characters.
//
// Input: one control byte, then the string's bytes.
//   bits 0-1  0, 3: one byte per character; 1: UTF-16LE code units; 2: UTF-8
//   bits 2-4  length: as given, 1022, 1023, 1024, 1025, 2047, 100000, 3x given
//   bit  5    made as the concatenation of two halves (a cons string)
//   bits 6-7  capacity for the plain write: 1, length, length + 1, length + 2
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "host_state.h"
#include "js_engine.h"
#include "v8_internal.h"

constexpr unsigned char kUntouched = 0xa5;  // fills every buffer before a write

// The user setter's path as a script takes it; print converts its argument too.
const char kAssignScript[] = "print(fuzz_input); user = fuzz_input; user";

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  LeakCheckAtExitOnly(argc, argv);
  StartV8();
  // Releases the isolate before LeakSanitizer looks at what is left.
  atexit(ShutdownV8);
  v8::Isolate::Scope isolate_scope(g_isolate);
  v8::HandleScope handle_scope(g_isolate);
  v8::Local<v8::Context> context;
  if (!NewBenchmarkContext(g_isolate).ToLocal(&context)) Fail("cannot create the context");
  g_context.Reset(g_isolate, context);  // ShutdownV8 releases it
  return 0;
}

// The input's code units, repeated or cut to the chosen length.
static std::vector<uint16_t> Units(const uint8_t* data, size_t size, int kind, int length_choice) {
  std::vector<uint16_t> units;
  if (kind == 1) {
    for (size_t i = 0; i + 1 < size; i += 2)
      units.push_back(static_cast<uint16_t>(data[i] | data[i + 1] << 8));
  } else {
    units.assign(data, data + size);
  }
  static const size_t kLengths[] = {0, 1022, 1023, 1024, 1025, 2047, 100000, 0};
  size_t length = length_choice == 0   ? units.size()
                  : length_choice == 7 ? 3 * units.size()
                                       : kLengths[length_choice];
  if (units.empty()) return units;
  std::vector<uint16_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = units[i % units.size()];
  return out;
}

static v8::Local<v8::String> MakeString(v8::Isolate* isolate, const std::vector<uint16_t>& units,
                                        int kind, size_t from, size_t to) {
  int n = static_cast<int>(to - from);
  v8::MaybeLocal<v8::String> s;
  if (kind == 1) {
    s = v8::String::NewFromTwoByte(isolate, units.data() + from, v8::NewStringType::kNormal, n);
  } else {
    std::string bytes(units.begin() + static_cast<long>(from),
                      units.begin() + static_cast<long>(to));
    s = kind == 2
            ? v8::String::NewFromUtf8(isolate, bytes.data(), v8::NewStringType::kNormal, n)
            : v8::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(bytes.data()),
                                         v8::NewStringType::kNormal, n);
  }
  return s.ToLocalChecked();
}

// What the helpers must write for s: each code unit's low 8 bits, zero as a space.
static std::string Expected(v8::Isolate* isolate, v8::Local<v8::String> s) {
  // The string's own code units, read back through V8's two-byte writer.
  std::vector<uint16_t> units(static_cast<size_t>(s->Length()) + 1);
  int n = s->Write(isolate, units.data(), 0, s->Length(), v8::String::NO_NULL_TERMINATION);
  if (n != s->Length()) Fail("String::Write wrote %d of %d units", n, s->Length());
  std::string text;
  for (int i = 0; i < n; ++i) {
    char c = static_cast<char>(units[i] & 0xff);
    text.push_back(c == '\0' ? ' ' : c);
  }
  return text;
}

// A write of s into out[capacity]: n characters, the terminator, the rest untouched.
static void CheckWrite(const char* what, const char* out, int capacity, int n,
                       const std::string& want) {
  int want_n =
      static_cast<int>(want.size()) < capacity - 1 ? static_cast<int>(want.size()) : capacity - 1;
  if (n != want_n)
    Fail("%s: wrote %d characters into %d bytes, want %d", what, n, capacity, want_n);
  if (memcmp(out, want.data(), static_cast<size_t>(n)) != 0) {
    int at = 0;
    while (out[at] == want[static_cast<size_t>(at)]) ++at;
    Fail("%s: byte %d is 0x%02x, want 0x%02x", what, at, static_cast<unsigned char>(out[at]),
         static_cast<unsigned char>(want[static_cast<size_t>(at)]));
  }
  if (out[n] != '\0') Fail("%s: no terminator after %d characters", what, n);
  for (int i = n + 1; i < capacity; ++i) {
    if (static_cast<unsigned char>(out[i]) != kUntouched)
      Fail("%s: byte %d past the terminator written", what, i);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int control = data[0];
  const int kind = (control & 3) == 3 ? 0 : control & 3;
  const int length_choice = (control >> 2) & 7;
  const bool cons = (control & 0x20) != 0;
  const int capacity_choice = control >> 6;

  v8::Isolate* isolate = g_isolate;
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handle_scope(isolate);
  v8::Local<v8::Context> context = g_context.Get(isolate);
  v8::Context::Scope context_scope(context);

  std::vector<uint16_t> units = Units(data + 1, size - 1, kind, length_choice);
  v8::Local<v8::String> s;
  if (cons && units.size() >= 2) {
    size_t half = units.size() / 2;
    s = v8::String::Concat(isolate, MakeString(isolate, units, kind, 0, half),
                           MakeString(isolate, units, kind, half, units.size()));
  } else {
    s = MakeString(isolate, units, kind, 0, units.size());
  }
  const std::string want = Expected(isolate, s);
  if (kind != 2 && want.size() != units.size())
    Fail("string of %zu units has length %zu", units.size(), want.size());

  // The plain write, into a heap block of exactly its capacity.
  const int length = static_cast<int>(want.size());
  const int capacities[] = {1, length > 0 ? length : 1, length + 1, length + 2};
  const int capacity = capacities[capacity_choice];
  char* out = static_cast<char*>(malloc(static_cast<size_t>(capacity)));
  memset(out, kUntouched, static_cast<size_t>(capacity));
  int n = WriteV8OneByteText(isolate, s, out, capacity);
  CheckWrite("WriteV8OneByteText", out, capacity, n, want);
  free(out);

  std::string text = V8OneByteText(isolate, s);
  if (text != want)
    Fail("V8OneByteText: %zu bytes, want %zu, or other bytes", text.size(), want.size());

  // The name store, written through the user setter; the getter then reads
  // the new name.
  memset(g_username, kUntouched, kUsernameSize);
  ResetHostState();
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::String> name = v8::String::NewFromUtf8Literal(isolate, "fuzz_input");
  if (!context->Global()->Set(context, name, s).FromMaybe(false)) Fail("cannot set fuzz_input");
  v8::Local<v8::String> source = v8::String::NewFromUtf8Literal(isolate, kAssignScript);
  v8::Local<v8::String> script_name = v8::String::NewFromUtf8Literal(isolate, "assign.js");
  CompiledScript script;
  v8::Local<v8::Value> result;
  if (!CompileScript(isolate, context, source, script_name, &script) ||
      !RunV8Iteration(&script, context).ToLocal(&result))
    Fail("the assignment script failed");
  // The setter writes over the old name, so only the part past the new
  // terminator may still hold the old name's bytes.
  int stored = static_cast<int>(strnlen(g_username, kUsernameSize));
  if (stored == kUsernameSize) Fail("user setter left g_username unterminated");
  if (std::string(g_username, static_cast<size_t>(stored)) != want.substr(0, kUsernameSize - 1))
    Fail("user setter stored %d bytes, want the first %zu of %zu", stored,
         want.size() < kUsernameSize - 1 ? want.size() : size_t{kUsernameSize - 1}, want.size());
  v8::Local<v8::String> want_read = v8::String::NewFromUtf8(isolate, g_username).ToLocalChecked();
  if (!result->IsString() || !result->StrictEquals(want_read))
    Fail("user read after the assignment is stale");
  return 0;
}
