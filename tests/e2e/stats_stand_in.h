#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Plays the statistics endpoint of the service's loopback build: an HTTP server on 127.0.0.1 at
// the port built into that copy, which records each request and answers it with a fixed status
// (200 unless told otherwise) and no body.
class stats_stand_in {
  public:
    struct request {
        std::string head; // request line and headers, up to the blank line
        std::string body;
    };

    // Listens at once; aborts the program when the port cannot be bound.
    explicit stats_stand_in(int port, int status = 200);
    ~stats_stand_in();
    stats_stand_in(const stats_stand_in &) = delete;
    stats_stand_in &operator=(const stats_stand_in &) = delete;

    std::vector<request> requests() const;

  private:
    void serve();
    void serve_client(int fd);

    std::string reply_;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<request> requests_;
    std::thread thread_;
};
