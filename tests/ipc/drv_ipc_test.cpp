/*
 * Runs a drv_ipc client against real UNIX stream sockets and checks four things: what each call
 * returns, what it logs, how long it takes and whether it leaves descriptors open. The fixture
 * gives a test its own folder and log capture. Listeners live in this process, or in a child when
 * another user must own them. A test about an established link goes through connect_to, which
 * opens, accepts and then restarts the capture, so the open's own lines drop out. Log lines are
 * mostly compared as whole lists, so an added, missing or reordered message in drv_ipc fails here.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "common/ZorvLogger.h"

#include "child_listener.h"
#include "ipc/drv_install_command.h"
#include "ipc/drv_ipc.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_listener.h"

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {
// Starts with the level because logged() puts it there; the tests append the strerror text of the
// errno they expect.
const std::string kRetryPrefix = "trace Server not ready yet. Retrying..., LastError=";

// Counts directory entries, so "." and ".." and the descriptor opendir itself holds are included.
// The result is too high by the same amount each time, and only the difference between two calls
// means something.
int open_fd_count() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class DrvIpcTest : public ::testing::Test {
  protected:
    // Nothing exists at this path until a test puts it there, so an open without a listener meets
    // ENOENT.
    std::string socket_path() const { return dir_.path() + "/ctl.sock"; }

    // Opens `ipc` to a listener at socket_path() and accepts the connection; starts a fresh
    // log capture so that a test sees only its own lines.
    int connect_to(drv_ipc &ipc, TestListener &listener) {
        // One thread can open first and accept afterwards: connect on a UNIX stream socket
        // finishes once the connection is in the listener's queue.
        EXPECT_TRUE(ipc.open_ipc(socket_path().c_str()));
        const int peer = listener.accept_one();
        EXPECT_GE(peer, 0);
        log_ = log_capture();
        return peer;
    }

    // "level message" of each record since the capture.
    Lines logged() const {
        Lines out;
        for (const log_line &l : log_.lines())
            out.push_back(l.level + " " + l.message);
        return out;
    }

    TempDir dir_;
    // Begins with the fixture, so a test that does not call connect_to sees the lines of open_ipc
    // too.
    log_capture log_;
};

// --- open_ipc ---

struct RetryCase {
    const char *name;
    bool stale_socket_file; // the file exists but nobody listens yet
    // The errno of the attempts made before the server appears: ENOENT without a file,
    // ECONNREFUSED with a stale one.
    int first_errno;
};

void PrintTo(const RetryCase &c, std::ostream *os) {
    *os << c.name;
}

class DrvIpcRetryTest : public DrvIpcTest, public ::testing::WithParamInterface<RetryCase> {};

// ENOENT and ECONNREFUSED are the two errors that open_ipc waits out; this test starts it half a
// second before there is a server.
TEST_P(DrvIpcRetryTest, ConnectsWhenTheServerAppearsDuringTheWait) {
    if (GetParam().stale_socket_file)
        make_stale_socket_file(socket_path());
    // Filled by the server thread and read here only after the join, so it needs no lock.
    std::optional<TestListener> listener;
    std::thread server([&] {
        std::this_thread::sleep_for(500ms);
        // bind fails on a path that exists, so the stale file has to go first. In the missing-file
        // case this unlink fails and changes nothing.
        unlink(socket_path().c_str());
        listener.emplace(socket_path());
    });
    const auto start = std::chrono::steady_clock::now();
    drv_ipc ipc;
    const bool connected = ipc.open_ipc(socket_path().c_str());
    const double elapsed = seconds_since(start);
    server.join();

    EXPECT_TRUE(connected);
    EXPECT_TRUE(ipc.ipc_opened());
    EXPECT_GE(elapsed, 0.5);
    EXPECT_LT(elapsed, 2.0);
    // Exactly one connection is queued: the failed attempts left none behind.
    EXPECT_EQ(listener->accept_pending(), 1);

    const Lines lines = logged();
    // The opening line, at least three retries and the final line. With a pause of 100 ms, a wait
    // of 500 ms gives about five retries, so seven lines are usual.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "trace drv_ipc::open_ipc");
    EXPECT_EQ(lines[1], kRetryPrefix + strerror(GetParam().first_errno));
    EXPECT_EQ(lines.back(), "info Connected to server!");
    // About 5 attempts in 0.5 s; the file is briefly missing while the server replaces it.
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i] == kRetryPrefix + strerror(ECONNREFUSED) ||
                    lines[i] == kRetryPrefix + strerror(ENOENT))
            << lines[i];
    // Two fixed lines and at most ten retries, twice the usual number. A loop that does not pause
    // between attempts would go far beyond this.
    EXPECT_LE(lines.size(), 2u + 10u);
}

// The last argument turns the case name into the end of the test name, so a single case can be
// picked with a filter such as *MissingFile.
INSTANTIATE_TEST_SUITE_P(Waits, DrvIpcRetryTest,
                         ::testing::Values(RetryCase{"MissingFile", false, ENOENT},
                                           RetryCase{"NobodyListening", true, ECONNREFUSED}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DrvIpcTest, AnyOtherConnectErrorFailsAtOnceAndClosesTheSocket) {
    // A path through a regular file gives ENOTDIR.
    std::ofstream(dir_.path() + "/plain") << "x";
    const std::string path = dir_.path() + "/plain/ctl.sock";
    const int fds_before = open_fd_count();
    const auto start = std::chrono::steady_clock::now();
    drv_ipc ipc;

    EXPECT_FALSE(ipc.open_ipc(path.c_str()));
    // Shorter than a single retry pause of 100 ms, so not even one wait took place.
    EXPECT_LT(seconds_since(start), 0.1);
    EXPECT_FALSE(ipc.ipc_opened());
    EXPECT_EQ(open_fd_count(), fds_before);
    EXPECT_EQ(logged(), (Lines{"trace drv_ipc::open_ipc",
                               std::string("error connect:failed! Failed to connect to the server, "
                                           "LastError=") +
                                   strerror(ENOTDIR)}));
}

// Takes 20 seconds of real time, since the pauses are really slept through.
TEST_F(DrvIpcTest, GivesUpAfter200AttemptsAnd20Seconds) {
    const int fds_before = open_fd_count();
    const auto start = std::chrono::steady_clock::now();
    drv_ipc ipc;

    EXPECT_FALSE(ipc.open_ipc(socket_path().c_str()));
    // 200 pauses of 100 ms: the last attempt is followed by one too.
    EXPECT_GE(seconds_since(start), 20.0);
    // The five extra seconds leave room for a slow machine over 200 sleeps.
    EXPECT_LT(seconds_since(start), 25.0);
    EXPECT_FALSE(ipc.ipc_opened());
    EXPECT_EQ(open_fd_count(), fds_before);

    // The list comes to 202 lines: the opening line, 200 equal retries and one error. A changed
    // attempt count fails here even if the total time stays the same.
    Lines expected{"trace drv_ipc::open_ipc"};
    expected.insert(expected.end(), 200, kRetryPrefix + strerror(ENOENT));
    expected.push_back(
        "error CreateFile:failed! Could not connect server: 20 second wait timed out");
    EXPECT_EQ(logged(), expected);
}

// A second open on a connected object returns true and keeps the link it has, whatever path is
// given to it being left unconnected.
TEST_F(DrvIpcTest, OpenOnAConnectedObjectOnlyLogsItsName) {
    TestListener listener(socket_path());
    drv_ipc ipc;
    connect_to(ipc, listener);
    const int fds_before = open_fd_count();

    EXPECT_TRUE(ipc.open_ipc(socket_path().c_str()));
    EXPECT_EQ(logged(), Lines{"trace drv_ipc::open_ipc"});
    EXPECT_EQ(open_fd_count(), fds_before);
    // connect_to has already accepted the first connection, so anything pending would come from
    // the second open.
    EXPECT_EQ(listener.accept_pending(), 0);
}

TEST_F(DrvIpcTest, SocketThatCannotBeCreated) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs free descriptors to check objects' types";
#endif
    // With the descriptor limit at the lowest free descriptor, socket() fails with EMFILE.
    drv_ipc ipc;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number. RLIMIT_NOFILE is one above the highest number allowed,
    // so if dup gives 7, a limit of 7 permits 0 to 6, which are all in use.
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const bool connected = ipc.open_ipc(socket_path().c_str());
    // The limit is restored before anything is checked, because reading the log back needs a
    // descriptor of its own.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_FALSE(connected);
    EXPECT_FALSE(ipc.ipc_opened());
    EXPECT_EQ(logged(),
              (Lines{"trace drv_ipc::open_ipc",
                     std::string("error socket: return -1, Failed to create socket LastError=") +
                         strerror(EMFILE)}));
}

TEST_F(DrvIpcTest, PathOfMoreThan103CharactersUsesItsFirst103) {
    std::string path = dir_.path() + "/";
    // Fills the path up to exactly 103 characters: a folder path of 20 and the slash make 21, so
    // 82 are added. The subtraction is unsigned, so the folder path must stay short enough to
    // leave room.
    path.append(103 - path.size(), 'p');
    ASSERT_EQ(path.size(), 103u);
    TestListener listener(path);
    drv_ipc ipc;

    // The path asked for has 111 characters, and the listener sits at the first 103. The open can
    // succeed only if the other eight are dropped.
    EXPECT_TRUE(ipc.open_ipc((path + "-cut-off").c_str()));
    EXPECT_EQ(listener.accept_pending(), 1);
}

// --- what lies at the path ---

enum class PathKind { LinkToListener, RegularFile };

struct PathCase {
    const char *name;
    PathKind kind;
    int refusal;      // the errno the error line names
    int placed_after; // ms into the wait; 0: there before it
};

void PrintTo(const PathCase &c, std::ostream *os) {
    *os << c.name;
}

class DrvIpcPathTest : public DrvIpcTest, public ::testing::WithParamInterface<PathCase> {};

// Unlike a missing file or a refused connection, a link or a regular file at the path ends the
// open at the first look that finds it.
TEST_P(DrvIpcPathTest, RefusedWithoutConnectingOrRetrying) {
    const PathCase &c = GetParam();
    // A listener of this process's own user (root when run as root) behind a link.
    std::optional<TestListener> target;
    // Stays empty for a regular file, which has no listener whose queue could be checked
    // afterwards.
    if (c.kind == PathKind::LinkToListener)
        target.emplace(dir_.path() + "/daemon.sock");
    // Returns whether the object was made, so that it can run here before the open or on the
    // placer thread during it.
    const auto place = [&] {
        if (c.kind == PathKind::LinkToListener)
            return symlink((dir_.path() + "/daemon.sock").c_str(), socket_path().c_str()) == 0;
        return static_cast<bool>(std::ofstream(socket_path()) << "x");
    };
    std::thread placer;
    if (c.placed_after == 0) {
        ASSERT_TRUE(place());
    } else {
        placer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.placed_after));
            // EXPECT rather than ASSERT: on this thread an ASSERT would only leave the lambda, not
            // the test.
            EXPECT_TRUE(place());
        });
    }
    const int fds_before = open_fd_count();
    const auto start = std::chrono::steady_clock::now();
    drv_ipc ipc;

    EXPECT_FALSE(ipc.open_ipc(socket_path().c_str()));
    const double elapsed = seconds_since(start);
    if (placer.joinable())
        placer.join();
    EXPECT_GE(elapsed, c.placed_after / 1000.0);
    // An object placed at 300 ms must end the open between 0.3 and 0.8 s, one that was there from
    // the start within 0.5 s. Waiting out the attempts would take 20 s.
    EXPECT_LT(elapsed, c.placed_after / 1000.0 + 0.5);
    EXPECT_FALSE(ipc.ipc_opened());
    EXPECT_EQ(open_fd_count(), fds_before);
    if (target) {
        EXPECT_EQ(target->accept_pending(), 0);
    }
    // Retries only while the path was missing, none after the refusal.
    const Lines lines = logged();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "trace drv_ipc::open_ipc");
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i], kRetryPrefix + strerror(ENOENT));
    // An object present from the start gives exactly two lines, the opening and the refusal. One
    // placed at 300 ms leaves about three retries between them.
    EXPECT_EQ(lines.size() > 2, c.placed_after > 0);
    EXPECT_EQ(lines.back(),
              std::string("error connect:failed! Failed to connect to the server, LastError=") +
                  strerror(c.refusal));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DrvIpcPathTest,
    ::testing::Values(PathCase{"SymbolicLinkToAListener", PathKind::LinkToListener, ELOOP, 0},
                      // the path is looked at again before each attempt
                      PathCase{"LinkPlacedDuringTheWait", PathKind::LinkToListener, ELOOP, 300},
                      // connect would call it refused and wait out all its attempts
                      PathCase{"RegularFile", PathKind::RegularFile, ENOTSOCK, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DrvIpcTest, LinkThatComesAndGoesIsNeverFollowed) {
    // Another user flicks a link at the path while we start, so that it may appear between a
    // look that saw nothing and a connect. Several starts at once keep the case short.
    const std::string target_path = dir_.path() + "/daemon.sock";
    TestListener target(target_path);
    std::atomic<bool> stop{false};
    // The results of both calls are ignored; what matters is that the path keeps changing between
    // a link and nothing.
    std::thread flicker([&] {
        while (!stop) {
            symlink(target_path.c_str(), socket_path().c_str());
            unlink(socket_path().c_str());
        }
    });
    constexpr int kStarts = 10;
    // Ten threads add to it; a successful open adds 1 and a refused one 0.
    std::atomic<int> connected{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.emplace_back([&] {
            // Destroyed on its own thread before the log is read, which is why close_ipc lines are
            // among those allowed below.
            drv_ipc ipc;
            connected += ipc.open_ipc(socket_path().c_str());
        });
    for (std::thread &t : starts)
        t.join();
    // The link must keep coming until every start has ended. If it stopped while the path was
    // empty, a start still waiting would retry until its 20 seconds ran out.
    stop = true;
    flicker.join();

    EXPECT_EQ(connected, 0);
    EXPECT_EQ(target.accept_pending(), 0);
    // Each start waits while the look finds nothing and ends at the first look at the link.
    const std::string refused =
        std::string("error connect:failed! Failed to connect to the server, LastError=") +
        strerror(ELOOP);
    int refusals = 0;
    // The threads' lines mix in no fixed order, so each is checked by itself and only the refusals
    // are counted.
    for (const std::string &line : logged()) {
        EXPECT_TRUE(line == refused || line == kRetryPrefix + strerror(ENOENT) ||
                    line == "trace drv_ipc::open_ipc" || line == "trace drv_ipc::close_ipc")
            << line;
        refusals += line == refused;
    }
    // One refusal for each start also shows that none of them ended by running out of attempts.
    EXPECT_EQ(refusals, kStarts);
}

// --- peer credentials and the socket file's owner ---

struct PeerCase {
    const char *name;
    // The child takes this identity before it makes the socket, so the connection's peer
    // credentials and, at first, the file's owner both show it.
    uid_t uid;
    gid_t gid;
    uid_t file_owner; // the socket file is handed to this user once it listens
    // True only when the peer and the file's owner both pass; either one alone can refuse.
    bool accepted;
};

void PrintTo(const PeerCase &c, std::ostream *os) {
    *os << c.name;
}

class DrvIpcPeerTest : public DrvIpcTest, public ::testing::WithParamInterface<PeerCase> {};

// The refusal is reported as EPERM in the same error line as a failed connect, and without a
// retry.
TEST_P(DrvIpcPeerTest, OnlyRootOrOurOwnUserIsAccepted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching the listener to another user needs root";
    // The other user must be able to make its socket here.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    ChildListener listener(socket_path(), GetParam().uid, GetParam().gid);
    // Handing over only the file makes its owner differ from the process behind it. The group
    // argument of -1 leaves the group as it is.
    if (GetParam().file_owner != GetParam().uid) {
        ASSERT_EQ(chown(socket_path().c_str(), GetParam().file_owner, static_cast<gid_t>(-1)), 0);
    }
    const int fds_before = open_fd_count();
    drv_ipc ipc;

    EXPECT_EQ(ipc.open_ipc(socket_path().c_str()), GetParam().accepted);
    EXPECT_EQ(ipc.ipc_opened(), GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_EQ(logged(), (Lines{"trace drv_ipc::open_ipc", "info Connected to server!"}));
    } else {
        // The refused socket must be closed again, or each refusal would cost a descriptor.
        EXPECT_EQ(open_fd_count(), fds_before);
        EXPECT_EQ(logged(),
                  (Lines{"trace drv_ipc::open_ipc",
                         std::string("error connect:failed! Failed to connect to the server, "
                                     "LastError=") +
                             strerror(EPERM)}));
    }
}

// These cases run as root, so uid 0 is both root and our own user here. The other tests cover an
// ordinary user's own listener when they are run without root.
INSTANTIATE_TEST_SUITE_P(Peers, DrvIpcPeerTest,
                         ::testing::Values(PeerCase{"Root", 0, 0, 0, true},
                                           PeerCase{"Nobody", 65534, 65534, 65534, false},
                                           // the file's owner and the peer each refuse alone
                                           PeerCase{"RootBehindNobodysFile", 0, 0, 65534, false},
                                           PeerCase{"NobodyBehindRootsFile", 65534, 65534, 0,
                                                    false}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- write ---

TEST_F(DrvIpcTest, WriteSendsCommandsUnchangedOneAfterAnother) {
    TestListener listener(socket_path());
    drv_ipc ipc;
    const int peer = connect_to(ipc, listener);
    // The quote here and the backslash in the second name must reach the peer just as the command
    // text holds them; write adds no change of its own.
    const std::string first = make_drv_install_command("ZL-420", "Desk \"A\"");
    const std::string second = make_drv_install_command("ZL-421", "Shelf\\B");

    size_t sent = 0;
    EXPECT_TRUE(ipc.write(first.data(), first.size(), &sent));
    EXPECT_EQ(sent, first.size());
    EXPECT_TRUE(ipc.write(second.data(), second.size(), &sent));
    EXPECT_EQ(sent, second.size());

    // A stream keeps no message boundaries, so both commands are read as one run of bytes. This
    // also shows that write puts nothing between them, not even a NUL.
    EXPECT_EQ(TestListener::read_bytes(peer, first.size() + second.size()), first + second);
    EXPECT_EQ(logged(), (Lines{"trace drv_ipc::write", "trace drv_ipc::write"}));
}

TEST_F(DrvIpcTest, WriteToAVanishedPeerFailsWithoutSigpipe) {
    // Default SIGPIPE action: a raised SIGPIPE would end this test process.
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // A blocked SIGPIPE would stay pending instead of ending the process, and the test would pass
    // even if send raised it.
    pthread_sigmask(SIG_UNBLOCK, &pipe_set, nullptr);

    std::optional<TestListener> listener(std::in_place, socket_path());
    drv_ipc ipc;
    connect_to(ipc, *listener);
    // Takes the accepted connection away together with the listener, so the next send fails with
    // EPIPE.
    listener.reset();
    const std::string command = make_drv_install_command("ZL-420", "Desk");
    const std::string error_line =
        std::string("error send to server failed! LastError=") + strerror(EPIPE);

    // The second round shows that the first failure left the link in place: on an unconnected
    // object, write logs only its name and does not touch sent.
    for (int attempt = 0; attempt < 2; ++attempt) {
        size_t sent = 0;
        EXPECT_FALSE(ipc.write(command.data(), command.size(), &sent));
        // The -1 that send returns, stored as a size_t.
        EXPECT_EQ(sent, static_cast<size_t>(-1));
        EXPECT_TRUE(ipc.ipc_opened());
    }
    EXPECT_EQ(logged(),
              (Lines{"trace drv_ipc::write", error_line, "trace drv_ipc::write", error_line}));
}

// Reads what was written to standard output while it lives.
class StdoutCapture {
  public:
    // Text still buffered is flushed first, so it goes to the old output and not into the file.
    // The duplicate in saved_ is the only way back to that output.
    explicit StdoutCapture(const std::string &file) : file_(file), saved_(dup(STDOUT_FILENO)) {
        fflush(stdout);
        FILE *target = fopen(file.c_str(), "w");
        dup2(fileno(target), STDOUT_FILENO);
        // Descriptor 1 now refers to the file by itself, so this stream is no longer needed.
        fclose(target);
    }
    // Gives standard output back even when the test leaves early.
    ~StdoutCapture() { restore(); }
    // Can be called more than once: the first call switches the output back, later ones only read
    // the file again. The flush comes before the switch, or the last lines would end up on the
    // real output.
    std::string restore() {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string file_;
    int saved_;
};

TEST_F(DrvIpcTest, ErrorLineNamesTheSendsErrnoWhileTheLoggerFallsBack) {
    std::optional<TestListener> listener(std::in_place, socket_path());
    drv_ipc ipc;
    connect_to(ipc, *listener);
    listener.reset();
    // A log folder below a regular file: every message retries the file logger, and that
    // attempt fails with an errno of its own (ENOTDIR) before the message is formatted.
    std::ofstream(dir_.path() + "/plain") << "x";
    ZorvLogger::setLoggerAttribute(1, 0, 1, dir_.path() + "/plain/logs/ipc.log");
    // Takes the logger out of spdlog's registry, so the next message cannot find the one that
    // already has a working file.
    spdlog::drop("zorv-prt-drv-service");
    size_t sent = 0;

    StdoutCapture console(dir_.path() + "/console.txt");
    EXPECT_FALSE(ipc.write("x", 1, &sent));
    // Switched back before the checks, so that a failure report goes to the real output and not
    // into the file.
    const std::string output = console.restore();
    // Points the logger at the shared capture file again; later tests in this process read their
    // lines from there.
    ZorvLogger::setLoggerAttribute(1, 0, 1, log_capture::file());

    // EPIPE has to be saved before the logger is called. Read any later, errno would hold the
    // ENOTDIR of the failed log file.
    EXPECT_NE(output.find(std::string("send to server failed! LastError=") + strerror(EPIPE)),
              std::string::npos)
        << output;
}

TEST_F(DrvIpcTest, UnconnectedWriteAndReadOnlyLogTheirNames) {
    drv_ipc ipc;
    // An arbitrary value that neither call may overwrite: without a link, both return before they
    // store a count.
    size_t count = 12345;
    char buffer[16] = "untouched";

    EXPECT_FALSE(ipc.write("x", 1, &count));
    EXPECT_FALSE(ipc.read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(count, 12345u);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(logged(), (Lines{"trace drv_ipc::write", "trace drv_ipc::read"}));
}

// --- close ---

TEST_F(DrvIpcTest, CloseTwiceClosesOnce) {
    TestListener listener(socket_path());
    // The lambda bounds the life of ipc, so its destructor has run by the time the peer and the
    // log are checked.
    const int peer = [&] {
        drv_ipc ipc;
        const int fd = connect_to(ipc, listener);
        EXPECT_TRUE(ipc.close_ipc());
        EXPECT_FALSE(ipc.ipc_opened());
        EXPECT_FALSE(ipc.close_ipc());
        return fd;
    }(); // the destructor's close finds nothing to close either
    char byte;
    // recv returns 0 at the end of the stream. Were the link still open, MSG_DONTWAIT would make
    // it return -1 at once instead of hanging the test.
    EXPECT_EQ(recv(peer, &byte, 1, MSG_DONTWAIT), 0) << "the peer sees the end of the stream";
    // Three lines for two calls and the destructor: close_ipc logs its name even when it has
    // nothing to close.
    EXPECT_EQ(logged(), (Lines{"trace drv_ipc::close_ipc", "trace drv_ipc::close_ipc",
                               "trace drv_ipc::close_ipc"}));
}

TEST_F(DrvIpcTest, DestructorClosesAnOpenLink) {
    TestListener listener(socket_path());
    int peer;
    {
        drv_ipc ipc;
        peer = connect_to(ipc, listener);
    }
    char byte;
    EXPECT_EQ(recv(peer, &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(logged(), Lines{"trace drv_ipc::close_ipc"});
}

// --- read ---

TEST_F(DrvIpcTest, ReadReturnsTheBytesNulTerminated) {
    TestListener listener(socket_path());
    drv_ipc ipc;
    const int peer = connect_to(ipc, listener);
    ASSERT_EQ(send(peer, "abcdef", 6, 0), 6);
    char buffer[64];
    size_t received = 99;

    // No room for a byte and its NUL: refused, nothing taken from the stream.
    EXPECT_FALSE(ipc.read(buffer, 1, &received));
    EXPECT_EQ(received, 99u);

    // Filled with a letter, so that a NUL found after the text must have been written by read.
    memset(buffer, 'x', sizeof(buffer));
    // A buffer of 4 takes three bytes and the NUL. The remaining "def" stays in the stream for the
    // next call.
    EXPECT_TRUE(ipc.read(buffer, 4, &received));
    EXPECT_EQ(received, 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(ipc.read(buffer, sizeof(buffer), &received));
    EXPECT_EQ(received, 3u);
    EXPECT_STREQ(buffer, "def");
    // Three calls but only two received lines, as the refused one logs nothing beyond its name.
    EXPECT_EQ(logged(), (Lines{"trace drv_ipc::read", "trace drv_ipc::read",
                               "trace recv from server:msgBuf=abc", "trace drv_ipc::read",
                               "trace recv from server:msgBuf=def"}));
}

TEST_F(DrvIpcTest, ReadAtTheEndOfTheStreamReturnsOnce) {
    std::optional<TestListener> listener(std::in_place, socket_path());
    drv_ipc ipc;
    connect_to(ipc, *listener);
    listener.reset();
    char buffer[16];
    memset(buffer, 'x', sizeof(buffer));
    size_t received = 99;

    // A read that looped on the end of the stream would never come back here.
    EXPECT_FALSE(ipc.read(buffer, sizeof(buffer), &received));
    // A count of 0 with no error line marks the end of the stream; a failed recv gives -1 and an
    // error line instead. Both return false and keep the link open.
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_TRUE(ipc.ipc_opened());
    EXPECT_EQ(logged(), Lines{"trace drv_ipc::read"});
}

TEST_F(DrvIpcTest, ReadErrorIsLoggedAndLeavesTheLinkConnected) {
    // A peer that closes with our bytes still unread resets the connection (ECONNRESET).
    std::optional<TestListener> listener(std::in_place, socket_path());
    drv_ipc ipc;
    connect_to(ipc, *listener);
    size_t count = 0;
    // The peer never reads these bytes, which is what turns its close into a reset.
    ASSERT_TRUE(ipc.write("unread", 6, &count));
    listener.reset();
    char buffer[16];

    EXPECT_FALSE(ipc.read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(count, static_cast<size_t>(-1));
    EXPECT_TRUE(ipc.ipc_opened());
    EXPECT_EQ(logged(), (Lines{"trace drv_ipc::write", "trace drv_ipc::read",
                               std::string("error recv from server failed! LastError=") +
                                   strerror(ECONNRESET)}));
}

std::atomic<bool> interrupted{false};
// Needs to do no more than exist: the default action of SIGUSR1 would end the process. The flag
// proves that the signal was delivered.
void note_interrupt(int) {
    interrupted = true;
}

TEST_F(DrvIpcTest, ReadInterruptedByASignalReceivesAgain) {
    struct sigaction action {};
    action.sa_handler = note_interrupt; // no SA_RESTART: recv returns EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    TestListener listener(socket_path());
    drv_ipc ipc;
    const int peer = connect_to(ipc, listener);
    char buffer[16];
    size_t received = 0;
    bool result = false;

    std::thread reader([&] { result = ipc.read(buffer, sizeof(buffer), &received); });
    // Gives the reader time to block in recv; a signal that came earlier would interrupt nothing.
    std::this_thread::sleep_for(200ms);
    // Aimed at the reader thread, since a signal sent to the whole process could be handled by
    // another one.
    pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(200ms);
    // Sent only after the signal, so a read that gave up on EINTR would have returned false with
    // no data.
    ASSERT_EQ(send(peer, "late", 4, 0), 4);
    reader.join();
    sigaction(SIGUSR1, &saved, nullptr);

    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(result);
    EXPECT_STREQ(buffer, "late");
    // A single read line: receiving again happens inside the same call and is not logged.
    EXPECT_EQ(logged(), (Lines{"trace drv_ipc::read", "trace recv from server:msgBuf=late"}));
}
} // namespace
