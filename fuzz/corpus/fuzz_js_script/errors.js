if (typeof n === 'undefined') n = 0;
n++;
if (n === 2) throw { toString() { throw new Error('unprintable'); } };
function f() { return f() + 1; }
f();
