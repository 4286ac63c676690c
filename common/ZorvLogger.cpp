/*
 * Builds the program's spdlog logger on demand from settings stored beforehand. setLoggerAttribute
 * writes type, level, sink and file into shared globals, so it has to run before the first
 * message. getCurrentLogger then takes the mutex, turns the type into a name and looks that name
 * up in spdlog's registry. If the name is missing, ceateLogger builds a logger for the chosen
 * sink, vetting the log folder first for a file, and the level is applied to the result.
 */
#include "common/ZorvLogger.h"

#include <cerrno>
#include <iostream>
#include <mutex>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/syslog_sink.h>

namespace {

// Held over look-up, creation, replacement of gZorvlogger and the copy handed out.
std::mutex gZorvLoggerMutex;

const char *const kLoggerNames[] = {"zorv-prt-drv-ctrl", "zorv-prt-drv-service",
                                    "zorv-raster-filter", "zorv-io-ctrl-tester"};

// 0x500000 bytes are 5 MiB. The count covers the rotated files kept beside the one being written.
constexpr std::size_t kRotatingFileSize = 0x500000;
constexpr std::size_t kRotatingFileCount = 3;

std::shared_ptr<spdlog::logger> make_console_logger(const std::string &name) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
    return std::make_shared<spdlog::logger>(name, std::move(sink));
}

// "/tmp/a/x.log" gives "/tmp/a", "/x.log" gives "/", and a bare "x.log" gives the working
// directory.
std::string folder_of(const std::string &file) {
    const auto slash = file.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return file.substr(0, slash);
}

// The service runs as root and its folder lies in /tmp: whoever prepares that folder first could
// otherwise choose the file we append to. A folder we would not have made ourselves is refused.
void check_log_folder(const std::string &file) {
    const std::string folder = folder_of(file);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR
    // test below even if it points to a directory.
    if (lstat(folder.c_str(), &st) != 0) {
        // Saved at once, because building the message string may change errno.
        const int error = errno;
        if (error != ENOENT)
            throw spdlog::spdlog_ex("cannot check log folder " + folder, error);
        // Creates the missing levels from the top down. For "/tmp/a/b" the parts are "/tmp",
        // "/tmp/a" and "/tmp/a/b"; starting at index 1 skips the leading slash, and EEXIST is the
        // normal answer for levels already there.
        for (std::size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
            const std::string part = folder.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                const int mkdir_error = errno;
                throw spdlog::spdlog_ex("cannot create log folder " + part, mkdir_error);
            }
            if (pos == std::string::npos)
                break;
        }
        // The first lstat failed and left no data in st, so the folder is read again and passes
        // the same test as one that already existed.
        if (lstat(folder.c_str(), &st) != 0) {
            const int recheck_error = errno;
            throw spdlog::spdlog_ex("cannot check log folder " + folder, recheck_error);
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw spdlog::spdlog_ex("unsafe log folder " + folder +
                                ": not a directory of our own closed to others");
}

spdlog::level::level_enum as_level(int level) {
    return static_cast<spdlog::level::level_enum>(level);
}

// Never lets the library's error escape: a logger that cannot be made becomes a console logger.
std::shared_ptr<spdlog::logger> ceateLogger(std::string name) {
    std::shared_ptr<spdlog::logger> result;
    try {
        switch (gZorvLoggerSink) {
        case 0:
            result = make_console_logger(name);
            break;
        case 1:
            // Must come before the sink is made, since its constructor opens the file.
            check_log_folder(gZorvRotatingFile);
            result = spdlog::synchronous_factory::create<spdlog::sinks::rotating_file_sink_mt>(
                name, gZorvRotatingFile, kRotatingFileSize, kRotatingFileCount, false,
                spdlog::file_event_handlers{});
            // Flushing from the logging level upwards puts each written line into the file at once
            // instead of leaving it in the buffer.
            result->flush_on(as_level(gZorvLoggerLevel));
            break;
        case 2:
            result = spdlog::synchronous_factory::create<spdlog::sinks::syslog_sink_mt>(
                name, name, LOG_PID, LOG_USER, false);
            result->flush_on(as_level(gZorvLoggerLevel));
            break;
        default:
            break;
        }
    } catch (const spdlog::spdlog_ex &ex) {
        // Written to stderr directly: the caller holds the mutex, and a ZLOG macro here would try
        // to lock it a second time.
        std::cerr << "spdlog::spdlog_ex::" << ex.what() << std::endl;
        std::cerr << "spdlog: using console to log" << std::endl;
        result = make_console_logger(name);
    }
    return result;
}

} // namespace

void ZorvLogger::setLoggerAttribute(int type, int level, int sink, std::string file) {
    gZorvLoggerType = type;
    gZorvLoggerLevel = level;
    gZorvLoggerSink = sink;
    gZorvRotatingFile = std::move(file);
}

std::shared_ptr<spdlog::logger> ZorvLogger::getCurrentLogger() {
    std::lock_guard<std::mutex> lock(gZorvLoggerMutex);
    // The bounds match the four entries of kLoggerNames; another type skips creation and never
    // indexes the array.
    if (gZorvLoggerType >= 0 && gZorvLoggerType <= 3) {
        const std::string name = kLoggerNames[gZorvLoggerType];
        if (!spdlog::get(name)) {
            gZorvlogger = ceateLogger(name);
            if (gZorvlogger)
                gZorvlogger->set_level(as_level(gZorvLoggerLevel));
        }
    }
    return gZorvlogger;
}
