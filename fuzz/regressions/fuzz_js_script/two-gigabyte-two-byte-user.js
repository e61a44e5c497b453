for (const n of [1022100000]) {
  user = 'n'.repeat(n - 1) + '\0\u0100\ud800tail';
  if (user.length > 1022) throw new Error('long ' + user.length);
}
user = '\xff'.repeat(2000);
user;
repeat(2000);
user;
