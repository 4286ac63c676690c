#pragma once

#include <string>
#include <vector>

// A control-process stand-in in this process: a UNIX stream socket listening at a path. The
// destructor closes every socket it holds and removes the file.
class TestListener {
  public:
    explicit TestListener(const std::string &path);
    ~TestListener();
    TestListener(const TestListener &) = delete;
    TestListener &operator=(const TestListener &) = delete;

    // The next connection, waiting for it; the listener keeps ownership. -1 on failure.
    int accept_one();
    // Connections waiting to be accepted, taken without blocking.
    int accept_pending();
    // Reads until count bytes have come or the stream ends.
    static std::string read_bytes(int fd, size_t count);

  private:
    std::string path_;
    int listen_fd_;
    std::vector<int> accepted_;
};

// A socket file nobody listens on: connecting to it is refused.
void make_stale_socket_file(const std::string &path);
