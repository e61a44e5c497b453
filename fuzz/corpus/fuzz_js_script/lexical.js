let a = plus(2.5, 1);
const b = { toString() { return 'b' + a; } };
class C { valueOf() { return a; } }
user = b;
x = new C();
[a, user, x];
