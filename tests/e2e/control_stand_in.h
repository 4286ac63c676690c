#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "fixed_paths_lock.h"

// Plays the control process: listens on the service's fixed UNIX socket path, accepts every
// client and keeps the bytes received, in order, without answering.
class control_stand_in {
  public:
    static constexpr const char *kPath = fixed_paths_lock::kSocketPath;

    // Listens at once; aborts the program when the socket cannot be bound.
    control_stand_in();
    // Stops listening and removes the socket file.
    ~control_stand_in();
    control_stand_in(const control_stand_in &) = delete;
    control_stand_in &operator=(const control_stand_in &) = delete;

    int connections() const { return connections_; }
    // Everything received so far, from all clients.
    std::string received() const;

  private:
    void serve();

    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};
