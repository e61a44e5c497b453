// What the fuzz targets share: a private working folder for the script files,
// quiet standard streams, and failure reports.
#pragma once

#include <cstddef>
#include <cstdint>

// Adds flag to libFuzzer's arguments unless one starting with name is given;
// for LLVMFuzzerInitialize, which runs before libFuzzer reads them.
void DefaultFlag(int* argc, char*** argv, const char* name, const char* flag);

// Gives crash files a home in the folder the fuzzer was started in: a fuzz
// target that changes folder while an input runs would otherwise write them
// into its working folder. Adds -artifact_prefix=<start folder>/ unless given.
void DefaultArtifactPrefix(int* argc, char*** argv);

// V8 and SpiderMonkey keep pointers to some of their malloc'd blocks only
// inside their own mmap'd heap pages, which LeakSanitizer does not scan; a
// leak check while the engine lives reports those blocks. So the JavaScript
// targets check for leaks only at exit, after the engine's shutdown has
// released everything: adds -detect_leaks=0 (libFuzzer's check after single
// inputs) unless given. The exit check stays.
void LeakCheckAtExitOnly(int* argc, char*** argv);

// Makes a private folder under $TMPDIR (or /tmp), removed at exit. Inputs run
// inside it, between EnterWorkDir and LeaveWorkDir; the fuzzer's own relative
// paths (corpus folders, -dict) keep meaning the start folder outside.
void MakeWorkDir();
void EnterWorkDir();
void LeaveWorkDir();
// Writes name in the working folder (call inside it).
void WriteWorkFile(const char* name, const uint8_t* data, size_t size);

// stdin from /dev/null (Lua's dofile() reads stdin) and stdout to /dev/null
// (the benchmarks' report lines). stderr stays: sanitizer reports go there.
// Fail keeps writing to this stderr even if libFuzzer's -close_fd_mask=2
// later hides the program's own error reports.
void QuietStdio();

// Runs run() while a watchdog thread (the harness's, not the program's) calls
// stop() once run() has taken kRunTimeLimit, and again every kStopAgain until
// it returns: an engine's run ends at a stop and its benchmark loop starts the
// next run, which the next stop ends too.
void RunWatched(void (*run)(), void (*stop)());

// TALLYRIG_FUZZ_JS_HEAP_MB=N as bytes, or 0 when it is not set: the JavaScript
// targets' heap limit, small enough for the full-heap path to be reached
// within the watchdog's time.
size_t FuzzHeapBytes();

// Writes the message to stderr and aborts, which libFuzzer reports as a crash.
[[noreturn]] __attribute__((format(printf, 1, 2))) void Fail(const char* format, ...);
