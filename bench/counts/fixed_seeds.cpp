// Preloaded into every process make bench-counts counts (LD_PRELOAD): what
// an engine seeds its hashing and its choices with is the same in every run,
// so that two counts of the same work agree.
// - time() always says the same second. Lua 5.4 seeds its string hash with
//   the time (luai_makeseed), so two runs a second apart would hash, and
//   collide, differently. The clocks Google Benchmark and the engines read
//   are clock_gettime's, untouched.
// - The getrandom system call, as LuaJIT makes it through syscall(), gives
//   the same bytes. LuaJIT seeds its string hash, its machine code's
//   addresses and the penalties of aborted traces from it, and its call
//   rows counted up to 6% apart. Every other system call goes through.
#include <dlfcn.h>
#include <sys/syscall.h>

#include <cstdarg>
#include <cstddef>
#include <ctime>

extern "C" time_t time(time_t* out) {
  const time_t kSecond = 1700000000;
  if (out != nullptr) *out = kSecond;
  return kSecond;
}

extern "C" long syscall(long number, ...) {
  // Six arguments, as the kernel takes them; the unused ones are never read
  // by the call made.
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (long& arg : a) arg = va_arg(ap, long);
  va_end(ap);
  if (number == SYS_getrandom) {
    unsigned char* out = reinterpret_cast<unsigned char*>(a[0]);
    size_t length = static_cast<size_t>(a[1]);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(i * 37 + 11);
    return static_cast<long>(length);
  }
  using Syscall = long (*)(long, ...);
  static const Syscall next = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
  return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
