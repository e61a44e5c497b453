// The program's standard streams and the checked write of its report lines.
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "host_state.h"

static int g_output_error = 0;  // errno of the first failed write, or 0

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free descriptor: this one.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened != -1) close(opened);
    if (fd == 1 && g_output_error == 0) g_output_error = EBADF;
  }
}

void CheckReportOutput() {
  if (std::cout && !ferror(stdout)) return;
  if (g_output_error == 0) g_output_error = errno != 0 ? errno : EIO;
  std::cout.clear();
  clearerr(stdout);
}

int FinishReport() {
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout)) {
    if (g_output_error == 0) g_output_error = errno != 0 ? errno : EIO;
  }
  if (g_output_error == 0) return 0;
  fprintf(stderr, "%s: cannot write the report: %s\n", kProgramName, strerror(g_output_error));
  fflush(stderr);
  return 1;
}
