// The clock every benchmark reads, and its report line.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

// The current local time, to the second.
boost::posix_time::ptime TakeTime();

// Writes label, then end - start as to_simple_string gives it, then std::endl.
void ReportElapsed(const char* label, const boost::posix_time::ptime& start,
                   const boost::posix_time::ptime& end);
