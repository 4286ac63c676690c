#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A bare HTTP/1.1 server on 127.0.0.1 and an ephemeral port that records every request byte for
// byte. It answers each request with a fixed status, or, with status 0, never answers at all
// and keeps the connection open.
class loopback_http_server {
  public:
    explicit loopback_http_server(int status);
    ~loopback_http_server();
    loopback_http_server(const loopback_http_server &) = delete;
    loopback_http_server &operator=(const loopback_http_server &) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/open/api/"
    std::string base_uri() const;
    // Each request as received: request line, headers, blank line and body.
    std::vector<std::string> requests();
    int connections_accepted() const { return accepted_; }

  private:
    void accept_loop();
    void serve(int fd);

    int status_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};
