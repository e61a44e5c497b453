for (const n of [1022, 1023, 1024, 1025, 100000]) {
  user = 'n'.repeat(n - 1) + '\0\u0100\ud800tail';
  if (user.length > 1023) throw new Error('long ' + user.length);
}
user = '\xff'.repeat(2000);
user;
