/*
 * macOS side of the socket helpers: SO_NOSIGPIPE, set once per socket, covers later sends, which
 * then need no flag.
 */
#include "ipc/socket_platform.h"

#include <sys/socket.h>
#include <unistd.h>

bool socket_platform_prepare(int fd) {
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on)) == 0;
}

int socket_platform_send_flags() {
    return 0;
}

bool socket_platform_peer_uid(int fd, uid_t *uid) {
    gid_t gid;
    return getpeereid(fd, uid, &gid) == 0;
}
