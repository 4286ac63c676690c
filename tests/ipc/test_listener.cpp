/*
 * Creates, serves and removes a listening UNIX socket inside the test process. Both the listener
 * and the stale-file helper start from a bound socket; the listener goes on to listen, while the
 * helper closes it at once. Every accepted connection goes through accept_one, which records it
 * for the destructor to close.
 */
#include "test_listener.h"

#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
int bound_socket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path would leave no room for its NUL.
    if (fd < 0 || path.size() >= sizeof(addr.sun_path))
        throw std::runtime_error("cannot make a socket for " + path);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0)
        throw std::runtime_error("cannot bind " + path + ": " + strerror(errno));
    return fd;
}
} // namespace

TestListener::TestListener(const std::string &path) : path_(path), listen_fd_(bound_socket(path)) {
    if (listen(listen_fd_, 8) != 0)
        throw std::runtime_error("cannot listen on " + path);
}

TestListener::~TestListener() {
    for (int fd : accepted_)
        close(fd);
    close(listen_fd_);
    unlink(path_.c_str());
}

int TestListener::accept_one() {
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd >= 0)
        accepted_.push_back(fd);
    return fd;
}

int TestListener::accept_pending() {
    const int flags = fcntl(listen_fd_, F_GETFL);
    // Without O_NONBLOCK the last accept would wait forever. The old flags are put back so that
    // accept_one blocks again.
    fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK);
    int count = 0;
    while (accept_one() >= 0)
        ++count;
    fcntl(listen_fd_, F_SETFL, flags);
    return count;
}

std::string TestListener::read_bytes(int fd, size_t count) {
    std::string result;
    char buffer[4096];
    while (result.size() < count) {
        const ssize_t rc = recv(fd, buffer, sizeof(buffer), 0);
        // End of stream or an error gives a short result, which the caller's comparison then
        // shows.
        if (rc <= 0)
            break;
        result.append(buffer, static_cast<size_t>(rc));
    }
    return result;
}

void make_stale_socket_file(const std::string &path) {
    // Closing a bound socket leaves its file in place.
    close(bound_socket(path));
}
