#pragma once
// The program's start-up and shutdown, called from main(). Nothing in the library needs them to run:
// without them the logger is inert, the data folders are worked out on first use, there is no settings
// store and every translation yields its key.

#include <string>

namespace salvor {

// Called first in main(), before any thread starts: every thread allocates from the one main heap. The
// C library would give each new thread a heap of its own that grows a page at a time, a system call and
// a page fault every few structures of a scan's worker; the main heap grows in larger steps, and each
// thread's small-block cache keeps most allocations off the heap's lock.
void InitProcessHeap();

// The command line and the logger only (for small tools): keeps the arguments, creates the logger from
// the logger's switches with the default log file, installs the crash handler.
void InitSalvorLogging(int argc, const char* const* argv);

// InitSalvorLogging, then the data folders (logged), the settings store, the branding values from the
// settings, the translation table ("lang") and the Windows PE settings.
void InitSalvor(int argc, const char* const* argv);

// Frees the settings store ("freeing config"), the translation table and the run's temporary folder,
// logs the exit line and closes the logger last.
void FreeSalvor();

// The default log file: the logging folder, then the program's name in lower case and "_log.txt".
std::string defaultLogFilePath();

}  // namespace salvor
