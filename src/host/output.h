// The report's output: stdout, with every failed write noticed.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no
// file a script opens takes one of them and receives the program's reports. A
// closed stdout counts as a failed write. Called first thing in main.
void OpenStandardDescriptors();

// Notes whether the report's writes so far went through, keeping the first
// error, and clears the streams' error state so that later lines are still
// tried. ReportElapsed calls it after each line.
void CheckReportOutput();

// Flushes stdout; if any write of the report failed, says so on stderr
// ("Tallyrig: cannot write the report: <reason>"). Returns the exit status:
// 0, or 1 after a failed write.
int FinishReport();
