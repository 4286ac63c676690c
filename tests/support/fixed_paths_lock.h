#pragma once

// Holds the exclusive flock that every test using the service's fixed socket, log and port
// paths takes, so test programs of other work trees and other users on this machine wait their
// turn.
class fixed_paths_lock {
  public:
    // The paths it guards: the service's control socket and log folder.
    static constexpr const char *kSocketPath = "/tmp/Wemp.PrtDrvServicePipe";
    static constexpr const char *kLogDir = "/tmp/zorv-prt-drv-service";

    // Blocks until the lock is ours; aborts the program when the lock file cannot be opened.
    // Once it is held, ends the program with status 1 and one line on stderr when a fixed path
    // belongs to another user, since we could neither clear nor use it.
    fixed_paths_lock();
    // Leaves the fixed paths as the next user needs them: removes what we made there, then
    // gives the lock back.
    ~fixed_paths_lock();
    fixed_paths_lock(const fixed_paths_lock &) = delete;
    fixed_paths_lock &operator=(const fixed_paths_lock &) = delete;

    // Removes each fixed path that belongs to us, the log folder with all it holds; another
    // user's is left alone. For a holder that ends the program without running destructors.
    static void remove_ours();

  private:
    int fd_ = -1;
};
