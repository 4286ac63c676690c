/*
 * Starts a private cupsd for a test and manages its queues. The constructor builds a folder with
 * configuration and a server directory, points CUPS_SERVER at the socket inside, spawns the
 * scheduler and polls lpstat until it answers. Queues are then added and deleted through lpadmin,
 * and descriptions are set by an IPP request over the same socket. stop() undoes all of this, and
 * both the destructor and the constructor's failed start-up paths use it.
 */
#include "private_cupsd.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

// POSIX leaves this declaration to the program. Passing it to posix_spawn is what carries the
// changed CUPS_SERVER to lpstat and lpadmin.
extern char **environ;

namespace {

const char *const kCupsServerBin = "/usr/lib/cups";

// A file that cannot be opened reads as empty text, so error_log() works even before cupsd has
// created its log.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("private_cupsd: cannot write " + path);
}

// Runs a program without a shell and gives its exit status; its stdout and stderr go to output.
int run(const std::vector<std::string> &args, std::string *output) {
    int fds[2];
    // Close-on-exec shuts both original pipe ends in the child, while the copies made on 1 and 2
    // stay open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("private_cupsd: pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The pointers borrow from args, which outlives the spawn. posix_spawn does not search PATH,
    // so args[0] has to be a path to the program.
    std::vector<char *> argv;
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before reading starts, or read would never report the end
    // of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("private_cupsd: cannot run " + args[0]);
    }
    // Reading to the end comes before waiting: a child blocked on a full pipe would never exit.
    char buffer[1024];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        output->append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1, so callers that compare with 0 see it as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The group whose members may change queues: our own, so that lpadmin is allowed.
std::string primary_group() {
    const group *g = getgrgid(getegid());
    if (g == nullptr)
        throw std::runtime_error("private_cupsd: no name for group " + std::to_string(getegid()));
    // Copied into a string at once, because the group record belongs to the C library and a later
    // lookup may overwrite it.
    return g->gr_name;
}

} // namespace

private_cupsd::private_cupsd() {
    // Looked up before the folder exists: if this throws, nothing is left behind, and a
    // constructor that throws does not get its destructor run.
    const std::string group = primary_group();
    // A writable array, since mkdtemp replaces the X characters in place. The short path also
    // matters for the socket: with /cups.sock it has 32 characters, and a UNIX socket address on
    // Linux holds 108 bytes.
    char dir[] = "/tmp/zorv-cupsd.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        throw std::runtime_error("private_cupsd: mkdtemp failed");
    dir_ = dir;
    socket_ = dir_ + "/cups.sock";
    for (const char *sub : {"conf", "spool", "cache", "state", "tmp"})
        std::filesystem::create_directory(dir_ + "/" + sub);

    // An ordinary user's cupsd can neither switch users nor run the root-only usb backend,
    // and its default policy refuses queue changes; this setup serves root and others alike.
    const std::string bin = dir_ + "/bin";
    std::filesystem::create_directories(bin + "/backend");
    // The backend folder is left out of the links, so that the one created above takes the place
    // of the system's.
    for (const char *sub : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"})
        std::filesystem::create_directory_symlink(std::string(kCupsServerBin) + "/" + sub,
                                                  bin + "/" + sub);
    // Only its presence lets cupsd accept usb:// device URIs; no job is ever printed.
    write_file(bin + "/backend/usb", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin + "/backend/usb", std::filesystem::perms(0755));

    const std::string logs = "ErrorLog " + dir_ + "/error_log\nAccessLog " + dir_ +
                             "/access_log\nPageLog " + dir_ + "/page_log\n";
    write_file(dir_ + "/cupsd.conf", "Listen " + socket_ +
                                         "\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                         "LogLevel info\n" +
                                         logs +
                                         "<Location />\n  Order allow,deny\n  Allow all\n"
                                         "</Location>\n<Location /admin>\n  Order allow,deny\n"
                                         "  Allow all\n</Location>\n"
                                         "DefaultPolicy open\n<Policy open>\n  <Limit All>\n"
                                         "    AuthType None\n    Order allow,deny\n"
                                         "    Allow all\n  </Limit>\n</Policy>\n");
    write_file(dir_ + "/cups-files.conf",
               "ServerRoot " + dir_ + "/conf\nRequestRoot " + dir_ + "/spool\nCacheDir " + dir_ +
                   "/cache\nStateDir " + dir_ + "/state\nTempDir " + dir_ + "/tmp\n" + logs +
                   "ServerBin " + bin + "\nDataDir /usr/share/cups\nSystemGroup " + group + "\n");

    // The value is copied because setenv may invalidate the pointer from getenv. The flag tells a
    // variable that was unset from one that was empty, so stop() can restore either.
    if (const char *server = getenv("CUPS_SERVER")) {
        had_server_ = true;
        previous_server_ = server;
    }
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    // libcups keeps the server name it read first, per thread.
    cupsSetServer(socket_.c_str());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir_ + "/cupsd.stderr";
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they were added, so 1 has to be open before it is duplicated
    // to 2.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string conf = dir_ + "/cupsd.conf", files = dir_ + "/cups-files.conf";
    // With -f the scheduler does not fork into the background, so pid_ stays the process that is
    // waited for and signalled.
    const char *argv[] = {ZORV_CUPSD_PROGRAM, "-f",   "-c", conf.c_str(), "-s",
                          files.c_str(),      nullptr};
    const int rc =
        posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // After a failed spawn the process id is unspecified; -1 keeps stop() from signalling a
        // stranger.
        pid_ = -1;
        stop();
        throw std::runtime_error("private_cupsd: cannot start " ZORV_CUPSD_PROGRAM);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        std::string answer;
        // Both the status and the text have to fit. An answer of "scheduler is not running" does
        // not contain the searched words, so polling goes on.
        if (run({ZORV_LPSTAT_PROGRAM, "-r"}, &answer) == 0 &&
            answer.find("scheduler is running") != std::string::npos)
            return;
        int status = 0;
        // A nonblocking wait returns the process id if cupsd has already died, and 0 while it
        // runs. That call also reaps it, so the id may be reused and must be forgotten.
        const bool exited = waitpid(pid_, &status, WNOHANG) == pid_;
        if (exited)
            pid_ = -1;
        if (exited || std::chrono::steady_clock::now() > deadline) {
            // Read before stop(), which deletes the folder with the logs in it.
            const std::string log = error_log();
            stop();
            throw std::runtime_error("private_cupsd: scheduler did not come up:\n" + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

private_cupsd::~private_cupsd() {
    stop();
}

void private_cupsd::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // cupsd gets five seconds to end after SIGTERM. The wait returns 0 as long as it is
        // running; after the deadline SIGKILL follows, and the blocking wait reaps the process.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }
    if (had_server_)
        setenv("CUPS_SERVER", previous_server_.c_str(), 1);
    else
        unsetenv("CUPS_SERVER");
    // Null drops this thread's server name, so libcups goes back to its default, by now with the
    // old environment restored.
    cupsSetServer(nullptr);
    // The overload with an error code does not throw on a failed removal; an exception leaving the
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string private_cupsd::error_log() const {
    return read_file(dir_ + "/error_log") + read_file(dir_ + "/cupsd.stderr");
}

void private_cupsd::add_queue(const std::string &name, const std::string &device_uri) {
    std::string output;
    // After -p, -E enables the queue and makes it accept jobs; placed before -p it would ask for
    // encryption instead.
    if (run({ZORV_LPADMIN_PROGRAM, "-p", name, "-v", device_uri, "-E"}, &output) != 0)
        throw std::runtime_error("private_cupsd: lpadmin -p " + name + " failed: " + output);
}

void private_cupsd::delete_queue(const std::string &name) {
    std::string output;
    if (run({ZORV_LPADMIN_PROGRAM, "-x", name}, &output) != 0)
        throw std::runtime_error("private_cupsd: lpadmin -x " + name + " failed: " + output);
}

void private_cupsd::set_description(const std::string &name, const std::string &description) {
    // A host name that starts with a slash is taken by libcups as a UNIX socket path, so the port
    // is not used to reach the scheduler. The connection attempt gives up after 10000
    // milliseconds.
    http_t *http = httpConnect2(socket_.c_str(), ippPort(), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000, nullptr);
    if (http == nullptr)
        throw std::runtime_error("private_cupsd: cannot connect to " + socket_);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.c_str());
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
                 description.c_str());
    // cupsDoRequest frees the request itself, so the response is all that is left to delete.
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    // Status codes up to this one count as success in IPP. Status and message are taken before any
    // further libcups call can replace them.
    const bool ok = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    const std::string error = cupsLastErrorString();
    httpClose(http);
    if (!ok)
        throw std::runtime_error("private_cupsd: setting printer-info of " + name +
                                 " failed: " + error);
}
