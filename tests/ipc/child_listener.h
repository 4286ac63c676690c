#pragma once

#include <string>

#include <sys/types.h>

// A listening UNIX stream socket held by a child process that has first switched to the given
// user and group (when they differ from its own). The destructor ends the child and removes
// the file.
class ChildListener {
  public:
    ChildListener(const std::string &path, uid_t uid, gid_t gid);
    ~ChildListener();
    ChildListener(const ChildListener &) = delete;
    ChildListener &operator=(const ChildListener &) = delete;

  private:
    std::string path_;
    pid_t child_;
    int release_fd_;
};
