#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// What /proc tells about a running process at one moment: the figures a soak run compares.
struct proc_sample {
    int threads = 0;      // entries of /proc/PID/task
    int descriptors = 0;  // entries of /proc/PID/fd
    long rss_kib = 0;     // VmRSS of /proc/PID/status
    long long cpu_ms = 0; // utime + stime of /proc/PID/stat, in milliseconds

    // The process's figures now; empty when it has gone or /proc cannot be read.
    static std::optional<proc_sample> of(pid_t pid);
    // One line for a report, e.g. "threads=44 fds=12 VmRSS=9876 kB cpu=120 ms".
    std::string describe() const;
};
