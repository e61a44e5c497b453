// tallyrig-precise-duktape's rows: those of js_rows.h and engine_rows.h on
// the program's Duktape code. Each row has a heap of its own, made as the
// program makes its own and destroyed at the row's end.
//
// Duktape's errors unwind with longjmp: every call here that can throw is a
// protected one (duk_pcall, duk_safe_call, duk_safe_to_string), so the
// strings of these functions are never jumped over.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "host_state.h"
#include "js_duktape.h"
#include "js_lines.h"
#include "js_rows.h"

const char kJsEngineRows[] = "duktape";

// The error at the top of the stack as text, popped.
static std::string TakeError(duk_context* ctx) {
  std::string text = duk_safe_to_string(ctx, -1);
  duk_pop(ctx);
  return text;
}

struct DukJs {
  enum class Globals { kProgram, kPlain };
  static constexpr Globals kProgram = Globals::kProgram;
  static constexpr Globals kPlain = Globals::kPlain;

  // The stack holds the compiled script at index 0, then the last run's
  // result, as in the program.
  struct Row {
    duk_context* ctx = nullptr;
    ~Row() {
      if (ctx != nullptr) DestroyDuktapeHeap(ctx);
    }
  };

  static bool Open(Row* row, Globals globals, std::string* why) {
    row->ctx = NewDuktapeHeap(0, globals == kProgram);
    if (row->ctx == nullptr) {
      *why = "cannot create the Duktape heap";
      return false;
    }
    if (globals == kProgram) {
      ResetHostState();
      return true;
    }
    if (CompileDuktapeScript(row->ctx, kPlainGlobals, strlen(kPlainGlobals), "globals.js") != 0 ||
        duk_pcall(row->ctx, 0) != DUK_EXEC_SUCCESS) {
      *why = "cannot define the plain globals: " + TakeError(row->ctx);
      return false;
    }
    duk_pop(row->ctx);
    return true;
  }

  static bool Compile(Row* row, const char* text, size_t length, const char* name,
                      std::string* why) {
    if (CompileDuktapeScript(row->ctx, text, length, name) != 0) {
      *why = TakeError(row->ctx);
      return false;
    }
    duk_push_undefined(row->ctx);
    return true;
  }

  static bool Run(Row* row) { return RunDuktapeIteration(row->ctx) == DUK_EXEC_SUCCESS; }

  static int RunBatch(Row* row, int runs, int64_t* threw) {
    return RunEach<DukJs>(row, runs, threw);
  }

  static bool Stopped(Row*) { return DuktapeHeapExhausted(); }

  static const char* StopText(Row*) { return kJsHeapStopRow; }
};

// ---- A fresh state, and a call into the script (engine_rows.h) ----

struct DukFrame {};

// A heap made as the program makes its own (its allocator and cap, the host
// bindings on its global), then destroyed.
static bool DukNewState(DukFrame*) {
  duk_context* ctx = NewDuktapeHeap(0, true);
  if (ctx == nullptr) return false;
  DestroyDuktapeHeap(ctx);
  return true;
}

// What a fresh heap holds by its allocator's count, the count its cap is
// held to.
static size_t DukStateBytes(DukFrame*) {
  duk_context* ctx = NewDuktapeHeap(0, true);
  if (ctx == nullptr) return 0;
  size_t bytes = DuktapeHeapBytes();
  DestroyDuktapeHeap(ctx);
  return bytes;
}

// The stack holds f at index 0.
struct DukCaller {
  duk_context* ctx = nullptr;
  ~DukCaller() {
    if (ctx != nullptr) DestroyDuktapeHeap(ctx);
  }
};

static bool DukPrepareCallInto(DukCaller* caller, std::string* why) {
  duk_context* ctx = NewDuktapeHeap(0, true);
  if (ctx == nullptr) {
    *why = "cannot create the Duktape heap";
    return false;
  }
  caller->ctx = ctx;
  ResetHostState();
  if (CompileDuktapeScript(ctx, kCallIntoJs, strlen(kCallIntoJs), "call_into.js") != 0 ||
      duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
    *why = "the definition of f failed: " + TakeError(ctx);
    return false;
  }
  duk_pop(ctx);
  duk_get_global_string(ctx, "f");
  if (!duk_is_function(ctx, 0)) {
    *why = "the script defines no function f";
    return false;
  }
  return true;
}

// f(a) through duk_pcall, which catches what f throws.
static bool DukCallInto(DukCaller* caller, int32_t a, int32_t* result, std::string* why) {
  duk_context* ctx = caller->ctx;
  duk_dup(ctx, 0);
  duk_push_int(ctx, a);
  if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) {
    *why = "f threw: " + TakeError(ctx);
    return false;
  }
  double value = duk_is_number(ctx, -1) ? duk_get_number(ctx, -1) : 0.5;
  duk_pop(ctx);
  if (!(value >= INT32_MIN && value <= INT32_MAX) || value != static_cast<int32_t>(value)) {
    *why = "f returned no 32-bit integer";
    return false;
  }
  *result = static_cast<int32_t>(value);
  return true;
}

void RegisterJsEngineRows() {
  AddJsRows<DukJs>(kJsEngineRows);
  AddRow("duktape/new_state", BM_NewState<DukFrame, DukNewState, DukStateBytes>);
  AddRow("duktape/call_into", BM_CallInto<DukCaller, DukPrepareCallInto, DukCallInto>);
}

// Each row's heap is destroyed at its end.
void ShutdownJsEngineRows() {}
