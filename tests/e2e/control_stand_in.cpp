/*
 * Listens on a UNIX socket and records whatever clients send, without replying. One thread polls
 * the listening socket and the accepted clients together, counting connections and appending the
 * bytes to received_ under the mutex that received() also takes. Bytes of several clients land in
 * one string in the order they are read.
 */
#include "control_stand_in.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

control_stand_in::control_stand_in() {
    ::unlink(kPath);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kPath, sizeof(addr.sun_path) - 1);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) ||
        ::listen(listen_fd_, 8)) {
        std::fprintf(stderr, "control_stand_in: cannot listen on %s: %s\n", kPath,
                     std::strerror(errno));
        std::abort();
    }
    // Started last, when the socket already listens, so a client can connect as soon as the
    // constructor returns.
    thread_ = std::thread([this] { serve(); });
}

control_stand_in::~control_stand_in() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    ::unlink(kPath);
}

std::string control_stand_in::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void control_stand_in::serve() {
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}};
    char buf[4096];
    while (!stop_) {
        // The 50 millisecond timeout bounds how long the destructor's join waits for stop_ to be
        // noticed.
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        // Going backwards lets a closed client be erased without shifting entries still to be
        // visited. Index 0, the listener, comes last, so a client added there waits for the next
        // poll.
        for (size_t i = fds.size(); i-- > 0;) {
            if (!fds[i].revents)
                continue;
            if (i == 0) {
                const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++connections_;
                    fds.push_back({client, POLLIN, 0});
                }
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
    }
    for (size_t i = 1; i < fds.size(); ++i)
        ::close(fds[i].fd);
}
