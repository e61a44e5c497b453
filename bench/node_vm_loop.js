// What a user would run instead of the embedded V8: node's vm module running
// script.js ITERATIONS times in one context whose user and x are JavaScript
// accessors on plain variables. Run it in the folder that holds script.js:
//   node node_vm_loop.js ITERATIONS
// Prints the nanoseconds the runs took, all together.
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

const start = process.hrtime.bigint();
for (let i = 0; i < n; ++i) script.runInContext(context);
const end = process.hrtime.bigint();
console.log(String(end - start));
