// What a user would run instead of the embedded V8: node's vm module running
// script.js ITERATIONS times in one context whose user and x are JavaScript
// accessors on plain variables. Run it in the folder that holds script.js:
//   node node_vm_loop.js ITERATIONS
// Prints the nanoseconds the runs took, all together. With "latency" after
// the count, reads process.hrtime.bigint() after every run into an array
// made before the loop, and prints "clock_ns X" (what a reading costs here)
// and then each run's ns, a line each, for latency-summary.
// With "states N" after the count (node --expose-gc), what the precise
// binaries' <engine>/states/N rows measure: N contexts alive at once, each
// with plain globals user and x and script.js compiled in it; then ITERATIONS
// runs, one in each context in turn, and as many in the first context alone.
// Prints one line of name=value: ns_per_run (in turn), one_state_ns_per_run,
// create_ns_per_state, state_bytes (V8's used heap, after a full collection,
// grown per context) and rss_bytes_per_state (resident memory grown per
// context).
// script.js is read as the embedded engines read it: a file larger than 256
// MiB (or one that never ends, such as /dev/zero) is refused, not read.
'use strict';
const fs = require('fs');
const vm = require('vm');

const usage = 'usage: node node_vm_loop.js ITERATIONS [latency | states N]';
const n = Number(process.argv[2]);
if (!Number.isInteger(n) || n < 0) {
  console.error(usage);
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

// The states form: each context made as a fresh state of the program is,
// its script compiled in it as the precise rows compile it in each state.
function states(source, count) {
  if (typeof global.gc !== 'function') {
    console.error('node_vm_loop.js: the states form needs node --expose-gc');
    process.exit(2);
  }
  const v8 = require('v8');
  const made = [];
  global.gc();
  const heapBefore = v8.getHeapStatistics().used_heap_size;
  const rssBefore = process.memoryUsage().rss;
  let createNs = 0n;
  for (let i = 0; i < count; ++i) {
    const start = process.hrtime.bigint();
    const context = vm.createContext({
      user: 'Ola Brek',
      x: 0,
      plus: (a, b) => ((a >>> 0) + (b >>> 0)) | 0,
      print: (...args) => { for (const a of args) String(a); },
    });
    const script = new vm.Script(source, { filename: 'script.js' });
    createNs += process.hrtime.bigint() - start;
    made.push({ context, script });
  }
  global.gc();
  const heapAfter = v8.getHeapStatistics().used_heap_size;
  const rssAfter = process.memoryUsage().rss;
  let next = 0;
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; ++i) {
    made[next].script.runInContext(made[next].context);
    next = next + 1 < count ? next + 1 : 0;
  }
  const turnNs = process.hrtime.bigint() - start;
  const first = made[0];
  const oneStart = process.hrtime.bigint();
  for (let i = 0; i < n; ++i) first.script.runInContext(first.context);
  const oneNs = process.hrtime.bigint() - oneStart;
  const per = (total) => (n > 0 ? Number(total) / n : 0).toFixed(3);
  const grown = (after, before) => (after > before ? (after - before) / count : 0).toFixed(1);
  console.log([
    'ns_per_run=' + per(turnNs),
    'one_state_ns_per_run=' + per(oneNs),
    'create_ns_per_state=' + (Number(createNs) / count).toFixed(1),
    'state_bytes=' + grown(heapAfter, heapBefore),
    'rss_bytes_per_state=' + grown(rssAfter, rssBefore),
  ].join(' '));
}

if (process.argv[3] === 'states') {
  const count = Number(process.argv[4]);
  if (!Number.isInteger(count) || count < 1) {
    console.error(usage);
    process.exit(2);
  }
  states(readScript('script.js'), count);
  process.exit(0);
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
