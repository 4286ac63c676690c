/*
 * Runs a program with its output captured and lets the caller wait for it or signal it. The
 * constructor merges the environment, spawns the child with both output streams on pipes and
 * starts a reader thread. That thread appends to out_ and err_ under mutex_, which out() and err()
 * also take. status_ is outside the lock, so wait_for(), kill() and the destructor belong on one
 * thread.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace usb_harness {

child_process::child_process(const std::vector<std::string> &argv,
                             const std::vector<std::string> &env) {
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        // The length takes in the '=', so an override "HOME=/tmp" is matched on the five
        // characters "HOME=" and leaves a variable such as HOMEPAGE alone.
        const size_t n = eq ? static_cast<size_t>(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string &o : env)
            replaced = replaced || o.compare(0, n, *e, n) == 0;
        if (!replaced)
            envs.emplace_back(*e);
    }
    envs.insert(envs.end(), env.begin(), env.end());

    std::vector<char *> cargv, cenv;
    for (const std::string &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string &e : envs)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on 1
    // and 2 do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        std::perror("child_process: pipe2");
        std::abort();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        std::fprintf(stderr, "child_process: cannot start %s: %s\n", cargv[0], std::strerror(rc));
        std::abort();
    }
    reader_ = std::thread([this, o = out[0], e = err[0]] { collect(o, e); });
}

child_process::~child_process() {
    // A zero timeout still polls once, so a child that has already ended is reaped here and not
    // signalled.
    if (!status_ && !wait_for(std::chrono::milliseconds(0))) {
        kill(SIGKILL);
        wait_for(std::chrono::hours(1));
    }
    reader_.join();
}

void child_process::collect(int out_fd, int err_fd) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
}

std::optional<int> child_process::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int ws = 0;
        // A child can be reaped only once, so its result is kept in status_ for later calls. An
        // end by SIGKILL, signal 9, gives 137.
        const pid_t r = ::waitpid(pid_, &ws, WNOHANG);
        if (r == pid_)
            status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        else if (r < 0 && errno != EINTR)
            status_ = -1;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void child_process::kill(int sig) {
    // Once the child is reaped the system may reuse its pid, and a signal could then reach another
    // process.
    if (!status_)
        ::kill(pid_, sig);
}

std::string child_process::out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string child_process::err() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

} // namespace usb_harness
