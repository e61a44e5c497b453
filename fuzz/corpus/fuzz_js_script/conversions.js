var calls = 0;
user = { toString() { user = 'inner'; return 'outer' + ++calls; } };
x = { valueOf() { x = 5; return 7; } };
plus({ valueOf() { throw new Error('no'); } }, 2);
try { user = { toString() { throw 1; } }; } catch (e) {}
try { user = Symbol('s'); } catch (e) {}
try { print({ toString() { return {}; } }); } catch (e) {}
try { x = 1n; } catch (e) {}
print(Symbol.iterator);
[user, x, calls];
