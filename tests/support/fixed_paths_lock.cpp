#include "fixed_paths_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

const char *const kLockFile = "/tmp/zorv-prt-drv-service-tests.lock";
const char *const kFixedPaths[] = {fixed_paths_lock::kLogDir, fixed_paths_lock::kSocketPath};

// A new lock file is left usable by every user; an existing one may be another user's, and
// flock needs no write access, so it is only read. -1 when neither works.
int open_lock_file() {
    const int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::fchmod(fd, 0666); // whatever the umask took away
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    return ::open(kLockFile, O_RDONLY | O_CLOEXEC);
}

// Stops the program when a fixed path is another user's: /tmp's sticky bit keeps us from
// removing it, and the tests would only see the service's log lines go missing.
void stop_on_foreign_fixed_path() {
    if (::geteuid() == 0)
        return;
    for (const char *path : kFixedPaths) {
        struct stat st {};
        if (::lstat(path, &st) == 0 && st.st_uid != ::geteuid()) {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "fixed_paths_lock: %s belongs to user %u, not to us; remove it as its "
                         "owner: sudo rm -rf %s\n",
                         path, static_cast<unsigned>(st.st_uid), path);
            std::_Exit(1);
        }
    }
}

} // namespace

fixed_paths_lock::fixed_paths_lock() {
    fd_ = open_lock_file();
    if (fd_ < 0) {
        std::perror("fixed_paths_lock: open");
        std::abort();
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            std::perror("fixed_paths_lock: flock");
            std::abort();
        }
    }
    stop_on_foreign_fixed_path();
}

void fixed_paths_lock::remove_ours() {
    for (const char *path : kFixedPaths) {
        struct stat st {};
        if (::lstat(path, &st) == 0 && st.st_uid == ::geteuid()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
}

fixed_paths_lock::~fixed_paths_lock() {
    remove_ours();
    ::close(fd_); // gives the lock back
}
