/*
 * Records what HTTP clients send over real sockets and gives canned replies. The constructor binds
 * and starts an accepting thread, which hands each connection to a thread of its own; that one
 * gathers bytes until a whole request is there, stores it and replies. The stored requests are
 * shared under a mutex, and a stop flag, looked at again after each 50 ms poll, lets the
 * destructor join the threads.
 */
#include "loopback_http_server.h"

#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char *reason_of(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    default:
        return "Status";
    }
}

// Length of a complete request at the front of data, or 0 while more bytes are needed.
size_t complete_request_length(const std::string &data) {
    const size_t head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return 0;
    size_t body_length = 0;
    // Keeps the CRLF of the last header, so every line in head has an end and the search for eol
    // cannot fail.
    const std::string head = data.substr(0, head_end + 2);
    for (size_t pos = head.find("\r\n") + 2; pos < head.size();) {
        const size_t eol = head.find("\r\n", pos);
        const std::string line = head.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char &c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (colon != std::string::npos && name == "content-length")
            body_length = std::strtoul(line.c_str() + colon + 1, nullptr, 10);
        pos = eol + 2;
    }
    // "POST / HTTP/1.1" with "Content-Length: 5" has head_end 34, so the request is complete at 34
    // + 4 + 5 = 43 bytes.
    const size_t total = head_end + 4 + body_length;
    return data.size() >= total ? total : 0;
}

} // namespace

loopback_http_server::loopback_http_server(int status) : status_(status) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so bind picks a free one and getsockname reads it back.
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw std::runtime_error("loopback_http_server: cannot listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread(&loopback_http_server::accept_loop, this);
}

loopback_http_server::~loopback_http_server() {
    stopping_ = true;
    // Must come before the loop: only the accepting thread adds to workers_, so after this join
    // the vector no longer changes.
    acceptor_.join();
    for (auto &worker : workers_)
        worker.join();
    close(listen_fd_);
}

std::string loopback_http_server::base_uri() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/open/api/";
}

std::vector<std::string> loopback_http_server::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void loopback_http_server::accept_loop() {
    while (!stopping_) {
        pollfd pfd{listen_fd_, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++accepted_;
        workers_.emplace_back(&loopback_http_server::serve, this, fd);
    }
}

// Keeps the connection for further requests until the peer closes it or the server stops.
void loopback_http_server::serve(int fd) {
    std::string pending;
    char buffer[4096];
    while (!stopping_) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        // One recv may bring several requests or part of one; the rest stays in pending for the
        // next round.
        while (const size_t length = complete_request_length(pending)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(pending.substr(0, length));
            }
            pending.erase(0, length);
            if (status_ == 0)
                continue;
            // A 204 has no body by definition; other replies state a zero length, so the client
            // need not wait for the connection to close.
            const std::string reply =
                "HTTP/1.1 " + std::to_string(status_) + " " + reason_of(status_) +
                (status_ == 204 ? "\r\n\r\n" : "\r\nContent-Length: 0\r\n\r\n");
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
    close(fd);
}
