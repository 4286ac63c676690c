#include "fixed_paths_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

fixed_paths_lock::fixed_paths_lock() {
    fd_ = ::open("/tmp/zorv-prt-drv-service-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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
}

fixed_paths_lock::~fixed_paths_lock() {
    ::close(fd_); // gives the lock back
}
