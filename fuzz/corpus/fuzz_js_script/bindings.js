print(1, 'a', null, undefined, {}, [1, 2], plus, 2.5);
var s = plus(2.5, -2.5) + plus(4294967297, 1) + plus(1e300, NaN) + plus('3', ' 4 ');
x = -2.5;
x = 2147483647.5;
user = 'Dax Quillane';
[s, x, user, plus(), plus(1, 2, 3)];
