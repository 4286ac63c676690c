/*
 * Linux side of the socket helpers: SIGPIPE is held off by a flag on each send, so preparing the
 * socket does nothing.
 */
#include "ipc/socket_platform.h"

#include <sys/socket.h>

bool socket_platform_prepare(int) {
    return true;
}

int socket_platform_send_flags() {
    return MSG_NOSIGNAL;
}

bool socket_platform_peer_uid(int fd, uid_t *uid) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    *uid = cred.uid;
    return true;
}
