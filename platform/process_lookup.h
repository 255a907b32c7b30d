#pragma once
// Finding a running program by part of its name, and ending a process by its id.
//
// A process's name is the file name of its executable (/proc/<pid>/exe); where that link cannot be read
// (another user's process without root), the file name of its first argument. Kernel threads, this
// process and process 1 are never found nor ended.
//
// Threads: any thread; TerminateProcessByPID blocks for up to its wait.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace salvor {

// True for the running process of lowest id whose name, lower-cased, contains the lower-cased search
// text: its id and name go to the out values (0 and empty when none is found). An empty search text
// finds nothing.
bool IsSimiliarProcessRunning(std::string_view searchText, pid_t& processId, std::string& exeName);

// Asks the process to end (SIGTERM), waits up to the wait for it, then ends it (SIGKILL). True when it
// ended. Signals go through a pidfd where the kernel has one, so a process id taken by a new process in
// the meantime is never hit.
bool TerminateProcessByPID(pid_t processId, std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

}  // namespace salvor
