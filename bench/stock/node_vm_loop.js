// What a user would run instead of the embedded V8: node's vm module running
// script.js ITERATIONS times in one context whose user and x are JavaScript
// accessors on plain variables. Run it in the folder that holds script.js:
//   node node_vm_loop.js ITERATIONS
// Prints the nanoseconds the runs took, all together. With "latency" after
// the count, reads process.hrtime.bigint() after every run into an array
// made before the loop, and prints "clock_ns X" (what a reading costs here)
// and then each run's ns, a line each, for latency-summary.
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
const context = vm.createContext(sandbox);
const script = new vm.Script(fs.readFileSync('script.js', 'utf8'), { filename: 'script.js' });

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
