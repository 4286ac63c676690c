#pragma once

#include <functional>
#include <string>

struct ChildRun {
    int exit_code; // the body's GoogleTest verdict: 0 when none of its expectations failed
    std::string out;
    std::string err;
};

// Runs `body` in a forked child whose standard output and error go to files in `dir`; the
// child's failed expectations are printed into `out`. exit_code is -1 when the child crashed.
ChildRun run_in_child(const std::string &dir, const std::function<void()> &body);
