// The clock every benchmark reads and the report line it prints.
#include "report.h"

#include <cerrno>

#include <iostream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "output.h"

boost::posix_time::ptime TakeTime() { return boost::posix_time::second_clock::local_time(); }

void ReportElapsed(const char* label, const boost::posix_time::ptime& start,
                   const boost::posix_time::ptime& end) {
  boost::posix_time::time_duration elapsed = end - start;
  errno = 0;
  std::cout << label << boost::posix_time::to_simple_string(elapsed) << std::endl;
  CheckReportOutput();
}
