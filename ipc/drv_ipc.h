#pragma once

#include <cstddef>

// Client end of the control process's UNIX-domain stream socket. Never copied.
class drv_ipc {
  public:
    drv_ipc();
    virtual ~drv_ipc();
    drv_ipc(const drv_ipc &) = delete;
    drv_ipc &operator=(const drv_ipc &) = delete;

    // Connects, trying for about 20 s while the socket is missing or refuses. Returns false
    // when the socket cannot be made, on any other connect error, for a path that cannot be
    // looked at or is a link, no socket or someone else's, on a refused peer, or when the
    // attempts run out.
    bool open_ipc(const char *path);
    // One send of the bytes. Returns false while unconnected or when the send fails.
    bool write(const char *data, size_t size, size_t *sent);
    // One receive of at most capacity - 1 bytes, NUL-terminated. Returns false while
    // unconnected, for a capacity below 2, on an error, or when the peer has closed its end
    // (then without a log line, with a count of 0 and an empty text).
    bool read(char *buffer, size_t capacity, size_t *received);
    // Returns false when there was no connection to close.
    bool close_ipc();
    // Returns whether the link is connected; logs nothing.
    bool ipc_opened();

  private:
    int sock;
    bool opened;
};
