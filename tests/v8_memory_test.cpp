// Array buffers and wasm memories against a small budget, in a process that
// goes on using V8 afterwards.

#include <string>

#include <gtest/gtest.h>

#include "e2e.h"
#include "js_engine.h"
#include "js_lines.h"
#include "v8_internal.h"
#include "js_support.h"

TEST(JsMemory, BudgetFailsInTheScriptAndLaterRunsWork) {
  StartV8(6u << 20, 64u << 20);
  const std::string stopped = std::string(JsStopLine(JsStop::kExternalFull)) + "\n";
  const std::vector<JsRunCase> runs = {
      {"array buffers kept across runs",
       "var bs = bs || []; bs.push(new Uint8Array(8 << 20)); bs.length", 20, stopped},
      // Copies are allocated without zeroing, and counted all the same.
      {"copies past the budget",
       "var a = new Uint8Array(40 << 20); var r = [];\n"
       "for (var copy of [() => a.slice(0), () => new Uint8Array(a), () => a.buffer.slice(0),\n"
       "                  () => new Float64Array(a.subarray(0, 6 << 20))]) {\n"
       "  try { copy(); r.push('granted') } catch (e) { r.push(e.name) }\n"
       "}\n"
       "r.join()",
       1, "script result [RangeError,RangeError,RangeError,RangeError]\n"},
      {"the refusal reaches the script",
       "var e = ''; try { new ArrayBuffer(65 << 20) } catch (err) { e = String(err) } e", 1,
       "script result [RangeError: Array buffer allocation failed]\n"},
      // A refusal the script caught is no reason to stop once a later
      // allocation was granted.
      {"a refusal, then a grant",
       "var e = ''; try { new ArrayBuffer(65 << 20) } catch (err) { e = err.name } e + "
       "new ArrayBuffer(1024).byteLength",
       3, "script result [RangeError1024]\n"},
      // More than the whole budget: a RangeError, and no reason to stop.
      {"an absurd request, caught",
       "var n = (n || 0) + 1; try { new ArrayBuffer(2 ** 53 - 1) } catch (e) {} n", 3,
       "script result [3]\n"},
      // The first run's buffers are garbage now, and were given back.
      {"a later run allocates again", "new Uint8Array(48 << 20).fill(1).length", 3,
       "script result [50331648]\n"},
      // V8 copies a small typed array out of its heap when its buffer is asked
      // for, and aborts if that fails. Those take the count past the budget;
      // a larger buffer is still refused.
      {"a small buffer once the budget is used up",
       "var bs = []; try { for (var i = 0; i < 100; i++) bs.push(new ArrayBuffer(1 << 20)) } "
       "catch (e) {} [bs.length, new Uint8Array(16).buffer.byteLength, "
       "new Int8Array([1, 2, 3]).subarray(1).length, new Uint8Array(64).buffer.byteLength, "
       "(function() { try { new ArrayBuffer(65); return 'granted' } catch (e) { return e.name } "
       "})()].join()",
       1, "script result [64,16,2,64,RangeError]\n"},
      // Each reserves 4 GiB of address space, and the process runs out of
      // mappings after about 32000 of them.
      {"wasm memories kept across runs",
       "var ms = ms || []; ms.push(new WebAssembly.Memory({initial: 1})); ms.length", 1000,
       stopped},
      // A wasm memory of at most one page reserves only that page: the count
      // of reservations stops these before the process runs out of mappings.
      {"one-page wasm memories kept across runs",
       "var ms = ms || []; ms.push(new WebAssembly.Memory({initial: 0, maximum: 1})); ms.length",
       5000, stopped},
      // Their pages and their reservations are given back when collected.
      // 300 reservations of 4 GiB are more than the 1 TiB that may exist at once.
      {"wasm memories dropped every run", "new WebAssembly.Memory({initial: 16}).buffer.byteLength",
       300, "script result [1048576]\n"},
      {"wasm pages past the budget",
       "var m = new WebAssembly.Memory({initial: 1}); var e = ''; try { m.grow(1024) } catch (err) "
       "{ e = err.name } [m.grow(16), e, m.buffer.byteLength].join()",
       1, "script result [1,RangeError,1114112]\n"},
      // Only the last run's result is kept: 1000 of these are 80 MB.
      {"a fresh typed array each run, not kept", "({a: new Float64Array(1e4)})", 1000,
       "script result [[object Object]]\n"},
      {"a wasm module with its own memory",
       "var bytes = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 127, 3, 2, 1, "
       "0, 5, 3, 1, 0, 1, 7, 5, 1, 1, 102, 0, 0, 10, 6, 1, 4, 0, 65, 42, 11]);"
       "new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports.f()",
       100, "script result [42]\n"},
  };
  ExpectJsRuns(runs);
  ShutdownV8();
}
