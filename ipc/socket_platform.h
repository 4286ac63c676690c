#pragma once

#include <sys/types.h>

// What differs between platforms for the control socket.

// Keeps a send to a vanished peer from raising SIGPIPE where a socket option can; false when
// the option cannot be set.
bool socket_platform_prepare(int fd);
// Flags every send carries (MSG_NOSIGNAL where there is no socket option for it).
int socket_platform_send_flags();
// The effective user id of the connected peer; false when the platform cannot tell.
bool socket_platform_peer_uid(int fd, uid_t *uid);
