#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace usb_harness {

// A program under test run as a child process with this process's environment (so it sees
// the test bed's UMOCKDEV_DIR and the LD_PRELOAD of umockdev-wrapper), its standard output and
// standard error collected.
class child_process {
  public:
    // Starts argv[0] (a path) with argv; `env` entries "NAME=value" are added or replace the
    // inherited ones. Aborts the test program when the child cannot be started.
    explicit child_process(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env = {});
    // Kills a child that is still running (SIGKILL) and reaps it.
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    pid_t pid() const { return pid_; }
    // Waits up to `timeout` for the child to end: its exit status (0-255), or 128 + the signal
    // that ended it; empty while it still runs.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Sends a signal.
    void kill(int sig);
    // What the child wrote so far.
    std::string out() const;
    std::string err() const;

  private:
    void collect(int out_fd, int err_fd);

    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::string out_, err_;
    std::thread reader_;
};

} // namespace usb_harness
