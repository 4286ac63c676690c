/*
 * A worker thread accepts loopback connections one at a time, buffers bytes until a full request
 * is there, stores it and sends the reply prepared in the constructor. The request list is shared
 * with the test's thread under a mutex. An atomic flag, looked at between waits of at most 50 ms,
 * ends both loops.
 */
#include "stats_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The Content-Length value of a header block; 0 without one.
size_t content_length(const std::string &head) {
    size_t pos = 0;
    // The search begins at the first line break, so the request line is not taken for a header.
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        static const char name[] = "content-length:";
        if (strncasecmp(head.c_str() + pos, name, sizeof name - 1) == 0)
            return std::strtoul(head.c_str() + pos + sizeof name - 1, nullptr, 10);
    }
    return 0;
}

bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

stats_stand_in::stats_stand_in(int port, int status)
    : reply_("HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: 0\r\n\r\n") {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) ||
        ::listen(listen_fd_, 8)) {
        std::fprintf(stderr, "stats_stand_in: cannot listen on 127.0.0.1:%d: %s\n", port,
                     std::strerror(errno));
        std::abort();
    }
    // Started last, when the socket already listens and the members the thread uses are set.
    thread_ = std::thread([this] { serve(); });
}

stats_stand_in::~stats_stand_in() {
    stop_ = true;
    // The thread must end before the socket it polls is closed.
    thread_.join();
    ::close(listen_fd_);
}

std::vector<stats_stand_in::request> stats_stand_in::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void stats_stand_in::serve() {
    while (!stop_) {
        if (!wait_readable(listen_fd_, 50))
            continue;
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            serve_client(client);
            ::close(client);
        }
    }
}

// Requests on one connection, one after another, until the client closes it.
void stats_stand_in::serve_client(int fd) {
    std::string data;
    char buf[4096];
    while (!stop_) {
        const size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::string head = data.substr(0, end);
            const size_t length = content_length(head);
            // A head of 40 bytes with a Content-Length of 5 is complete at 40 + 4 + 5 = 49 bytes.
            if (data.size() >= end + 4 + length) {
                {
                    // Stored before the reply goes out, so a client that has its answer finds the
                    // request in requests().
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back({head, data.substr(end + 4, length)});
                }
                // Bytes beyond this request begin the next one; they are kept and examined before
                // more is read.
                data.erase(0, end + 4 + length);
                if (::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL) < 0)
                    return;
                continue;
            }
        }
        if (!wait_readable(fd, 50))
            continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            return;
        if (n > 0)
            data.append(buf, static_cast<size_t>(n));
    }
}
