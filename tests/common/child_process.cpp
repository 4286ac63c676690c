/*
 * Runs a test body in a forked process, so that global state it changes ends with that process,
 * and collects its verdict and output.
 */
#include "child_process.h"

#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.h"

ChildRun run_in_child(const std::string &dir, const std::function<void()> &body) {
    const std::string out_path = dir + "/child.stdout";
    const std::string err_path = dir + "/child.stderr";
    // Text still buffered at the fork would be copied into the child and written twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(99);
        close(out);
        close(err);
        int verdict = 0;
        try {
            body();
            verdict = ::testing::Test::HasFailure() ? 1 : 0;
        } catch (...) {
            verdict = 2;
        }
        // _exit skips the stdio flush and the static destructors inherited from the parent, so
        // buffered output has to be pushed out here, before the parent reads the files.
        std::cout.flush();
        std::cerr.flush();
        fflush(nullptr);
        _exit(verdict);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return {-1, "", "fork or waitpid failed"};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
}
