/*
 * Forks a child that takes on the given user and group, binds a Unix socket and listens without
 * accepting. It reports one status byte through a pipe, then blocks on a second pipe until the
 * parent closes its end. The constructor returns only after an 'r'; the destructor releases and
 * reaps the child, then unlinks the path.
 */
#include "child_listener.h"

#include <cstring>
#include <stdexcept>

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Runs in the child: only plain system calls, then _exit.
[[noreturn]] void serve(const std::string &path, uid_t uid, gid_t gid, int ready_fd,
                        int release_fd) {
    char status = 'x';
    // Groups change before the user, since an unprivileged user may no longer change them.
    if (gid != getegid() && (setgroups(0, nullptr) != 0 || setgid(gid) != 0))
        status = 'g';
    else if (uid != geteuid() && setuid(uid) != 0)
        status = 'u';
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const int fd = status == 'x' ? socket(AF_UNIX, SOCK_STREAM, 0) : -1;
    if (status == 'x' &&
        (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0 ||
         listen(fd, 8) != 0))
        status = 'l';
    if (status == 'x')
        status = 'r';
    (void)!::write(ready_fd, &status, 1);
    char ignored;
    (void)!::read(release_fd, &ignored, 1);
    _exit(0);
}
} // namespace

ChildListener::ChildListener(const std::string &path, uid_t uid, gid_t gid)
    : path_(path), child_(-1), release_fd_(-1) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0)
        throw std::runtime_error("pipe failed");
    child_ = fork();
    if (child_ < 0)
        throw std::runtime_error("fork failed");
    if (child_ == 0) {
        close(ready[0]);
        // While the child held this write end, its own read would not see end of file.
        close(release[1]);
        serve(path, uid, gid, ready[1], release[0]);
    }
    // Without this, the read below would block if the child died before reporting.
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char status = 0;
    const bool got = ::read(ready[0], &status, 1) == 1;
    close(ready[0]);
    if (!got || status != 'r') {
        close(release_fd_);
        int ignored;
        waitpid(child_, &ignored, 0);
        throw std::runtime_error(std::string("child listener failed to start: ") + status);
    }
}

ChildListener::~ChildListener() {
    close(release_fd_);
    int ignored;
    waitpid(child_, &ignored, 0);
    unlink(path_.c_str());
}
