#pragma once

#include <string>

#include <sys/types.h>

// A CUPS scheduler of the test's own, run as whoever runs the test: configuration, queues, spool
// and logs in a fresh mkdtemp folder, reached only through a UNIX socket in it. While it lives,
// CUPS_SERVER names that socket for this process and its children, and the constructing thread's
// libcups uses it too. Every failure throws std::runtime_error carrying the scheduler's log.
class private_cupsd {
  public:
    // Starts cupsd in the foreground and waits until it answers.
    private_cupsd();
    // Stops the scheduler by its process id and removes the folder.
    ~private_cupsd();
    private_cupsd(const private_cupsd &) = delete;
    private_cupsd &operator=(const private_cupsd &) = delete;

    const std::string &socket_path() const { return socket_; }
    // The scheduler's error_log and what it wrote to stderr; for a failing test's output.
    std::string error_log() const;

    // A raw queue for the device URI; as the scheduler does, "printer-info" is then the name.
    void add_queue(const std::string &name, const std::string &device_uri);
    // Sets "printer-info" over IPP, byte for byte (surrounding whitespace and the empty text too).
    void set_description(const std::string &name, const std::string &description);
    void delete_queue(const std::string &name);

  private:
    void stop();

    std::string dir_;
    std::string socket_;
    bool had_server_ = false;
    std::string previous_server_;
    pid_t pid_ = -1;
};
