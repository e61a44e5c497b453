// What a user would run instead of the embedded V8: node's vm module running
// script.js ITERATIONS times in one context whose user and x are JavaScript
// accessors on plain variables. Run it in the folder that holds script.js:
//   node node_vm_loop.js ITERATIONS
// Prints the nanoseconds the runs took, all together. With "latency" after
// the count, reads process.hrtime.bigint() after every run into an array
// made before the loop, and prints "clock_ns X" (what a reading costs here)
// and then each run's ns, a line each, for latency-summary.
// script.js is read as the embedded engines read it: a file larger than 256
// MiB (or one that never ends, such as /dev/zero) is refused, not read.
'use strict';
const fs = require('fs');
const vm = require('vm');

const n = Number(process.argv[2]);
if (!Number.isInteger(n) || n < 0) {
  console.error('usage: node node_vm_loop.js ITERATIONS');
  process.exit(2);
}

let user = 'Ola Brek';
let x = 0;
const sandbox = {
  plus: (a, b) => ((a >>> 0) + (b >>> 0)) | 0,
  print: (...args) => { for (const a of args) String(a); },
};
Object.defineProperty(sandbox, 'user', {
  get() { return user; },
  set(v) { user = String(v); },
});
Object.defineProperty(sandbox, 'x', {
  get() { return x; },
  set(v) { x = v | 0; },
});

const kMaxScriptBytes = 256 * 1024 * 1024;

// script.js whole, or exit 1 saying it is too large: never more than one
// byte past the bound is read.
function readScript(name) {
  const refuse = () => {
    console.error(`node_vm_loop.js: ${name} is larger than ${kMaxScriptBytes / 1048576} MiB ` +
                  `(${kMaxScriptBytes} bytes), more than a script may hold; not read`);
    process.exit(1);
  };
  const fd = fs.openSync(name, 'r');
  const st = fs.fstatSync(fd);
  if (st.isFile() && st.size > kMaxScriptBytes) refuse();
  const chunks = [];
  let length = 0;
  const chunk = Buffer.alloc(1 << 20);
  for (;;) {
    const got = fs.readSync(fd, chunk, 0, chunk.length, null);
    if (got === 0) break;
    length += got;
    if (length > kMaxScriptBytes) refuse();
    chunks.push(Buffer.from(chunk.subarray(0, got)));
  }
  fs.closeSync(fd);
  return Buffer.concat(chunks, length).toString('utf8');
}

const context = vm.createContext(sandbox);
const script = new vm.Script(readScript('script.js'), { filename: 'script.js' });

if (process.argv[3] === 'latency') {
  const readings = 1000000;
  const c0 = process.hrtime.bigint();
  for (let i = 0; i < readings; ++i) process.hrtime.bigint();
  const clockNs = Number(process.hrtime.bigint() - c0) / (readings + 1);
  const stamps = new BigInt64Array(n + 1);
  stamps[0] = process.hrtime.bigint();
  for (let i = 1; i <= n; ++i) {
    script.runInContext(context);
    stamps[i] = process.hrtime.bigint();
  }
  const out = ['clock_ns ' + clockNs.toFixed(3)];
  for (let i = 1; i <= n; ++i) out.push(String(stamps[i] - stamps[i - 1]));
  process.stdout.write(out.join('\n') + '\n');
} else {
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; ++i) script.runInContext(context);
  const end = process.hrtime.bigint();
  console.log(String(end - start));
}
