#include "ipc/drv_ipc.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/ZorvLogger.h"
#include "ipc/socket_platform.h"

namespace {
constexpr int kConnectAttempts = 200;
constexpr useconds_t kConnectPauseUs = 100000;
constexpr size_t kMaxPathLength = 103;

// Callers take errno right after the failing call: the logger looks itself up (and may touch
// files) before the message's arguments are formatted.
const char *error_text(int err) {
    return strerror(err);
}

// The socket lies at a fixed path in /tmp where any local user could listen first: only a peer
// running as root or as ourselves may receive our commands.
bool peer_is_trusted(int fd) {
    uid_t uid;
    if (!socket_platform_peer_uid(fd, &uid))
        return false;
    return uid == 0 || uid == geteuid();
}

// Anyone may place a link or a file of their own at that path, and connect would follow a link
// to a root daemon's socket; so connect is only called right after this look has seen a socket
// of root's or ours. In a sticky /tmp nobody else can remove or replace that entry before
// connect uses it. Left open: a hard link to a root daemon's socket looks like the real one
// (Linux's fs.protected_hardlinks refuses to make it); at worst that keeps us from the control
// process, as squatting the path always could, and nobody reads what we send.
// Only the path's own entry is looked at: /tmp itself may be a link.
// Returns 0 for such a socket, ENOENT when nothing is there, else the errno that refuses it.
int look_at_path(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (!S_ISSOCK(st.st_mode))
        return ENOTSOCK;
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return EPERM;
    return 0;
}
} // namespace

drv_ipc::drv_ipc() : sock(-1), opened(false) {}

drv_ipc::~drv_ipc() {
    close_ipc();
}

bool drv_ipc::open_ipc(const char *path) {
    ZLOG_TRACE("drv_ipc::open_ipc");
    if (sock != -1 && opened)
        return true;

    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || !socket_platform_prepare(fd)) {
        const int err = errno;
        if (fd >= 0)
            close(fd);
        ZLOG_ERROR("socket: return -1, Failed to create socket LastError={0}", error_text(err));
        opened = false;
        return false;
    }

    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, kMaxPathLength);

    int err = 0;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        // Nothing at the path is a failed attempt of its own: a connect now could meet a link
        // placed after the look.
        err = look_at_path(addr.sun_path);
        if (err == 0) {
            if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0) {
                if (!peer_is_trusted(fd)) {
                    err = EPERM;
                    break;
                }
                ZLOG_INFO("Connected to server!");
                sock = fd;
                opened = true;
                return true;
            }
            err = errno;
        }
        if (err != ECONNREFUSED && err != ENOENT)
            break;
        ZLOG_TRACE("Server not ready yet. Retrying..., LastError={0}", error_text(err));
        usleep(kConnectPauseUs);
        if (attempt + 1 == kConnectAttempts) {
            ZLOG_ERROR("CreateFile:failed! Could not connect server: 20 second wait timed out");
            close(fd);
            opened = false;
            return false;
        }
    }
    ZLOG_ERROR("connect:failed! Failed to connect to the server, LastError={0}", error_text(err));
    close(fd);
    opened = false;
    return false;
}

bool drv_ipc::write(const char *data, size_t size, size_t *sent) {
    ZLOG_TRACE("drv_ipc::write");
    if (!opened)
        return false;
    const ssize_t rc = send(sock, data, size, socket_platform_send_flags());
    *sent = static_cast<size_t>(rc);
    if (rc == -1) {
        const int err = errno;
        ZLOG_ERROR("send to server failed! LastError={0}", error_text(err));
        return false;
    }
    return true;
}

bool drv_ipc::read(char *buffer, size_t capacity, size_t *received) {
    ZLOG_TRACE("drv_ipc::read");
    // Room for at least one byte and the NUL is the caller's duty; a smaller buffer would be
    // overrun, so it is refused.
    if (!opened || capacity < 2)
        return false;
    for (;;) {
        const ssize_t rc = recv(sock, buffer, capacity - 1, 0);
        *received = static_cast<size_t>(rc);
        if (rc > 0) {
            buffer[rc] = '\0';
            ZLOG_TRACE("recv from server:msgBuf={0}", buffer);
            return true;
        }
        if (rc == 0) {
            // The control process has closed its end: nothing more will come.
            buffer[0] = '\0';
            return false;
        }
        const int err = errno;
        if (err == EINTR || err == EAGAIN)
            continue;
        ZLOG_ERROR("recv from server failed! LastError={0}", error_text(err));
        return false;
    }
}

bool drv_ipc::close_ipc() {
    ZLOG_TRACE("drv_ipc::close_ipc");
    if (!opened)
        return false;
    close(sock);
    sock = -1;
    opened = false;
    return true;
}

bool drv_ipc::ipc_opened() {
    return opened;
}
