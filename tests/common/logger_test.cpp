/*
 * Tests the logger's settings, fallback, rotation and creation. Each test runs its logging in a
 * forked child, because the settings and the registered logger are process-wide and would carry
 * over into the next test. The parent then checks the child's verdict, its captured output and the
 * files left in the temporary folder. A counter wrapped round getCurrentLogger shows how often the
 * log macros ask for a handle.
 */
#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/ZorvLogger.h"
#include "temp_dir.h"

// Every request for the handle passes through here (linked with --wrap).
std::atomic<int> gHandleRequests{0};
// With --wrap the linker sends calls of the wrapped symbol to __wrap_ and resolves __real_ to the
// original. The rest of both names is the mangled ZorvLogger::getCurrentLogger(), so renaming that
// method means changing these and the linker option too.
extern "C" std::shared_ptr<spdlog::logger> __real__ZN10ZorvLogger16getCurrentLoggerEv();
extern "C" std::shared_ptr<spdlog::logger> __wrap__ZN10ZorvLogger16getCurrentLoggerEv() {
    // The counter is atomic because the thread test comes through here from eight threads at once.
    ++gHandleRequests;
    return __real__ZN10ZorvLogger16getCurrentLoggerEv();
}

namespace {

const char kServiceName[] = "zorv-prt-drv-service";
const char kExceptionLine[] = "spdlog::spdlog_ex::";
const char kFallbackLine[] = "spdlog: using console to log";
// 5 * 1024 * 1024, the file size the rotation test takes as full.
constexpr off_t kFiveMiB = 5242880;

// A final newline adds no empty line: "a\nb\n" gives two lines and empty text gives none. Blank
// lines in between do count, so stray output shows up in the line counts.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "[YYYY-MM-DD HH:MM:SS.mmm] [name] [level] message", nothing else on the line.
bool is_log_line(const std::string &line, const std::string &name, const std::string &level,
                 const std::string &message) {
    static const std::regex layout(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[([^\]]+)\] \[([a-z]+)\] (.*)$)");
    std::smatch m;
    // The captured parts are compared as plain text, so dots or brackets in an expected message
    // are not taken as a pattern.
    return std::regex_match(line, m, layout) && m[1] == name && m[2] == level && m[3] == message;
}

// lstat does not follow links, so even a dangling link counts as existing.
bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Gives -1 for a missing file, which keeps it apart from an empty one with size 0.
off_t size_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Standard error must hold exactly `attempts` failed creations, each as its two lines.
void expect_fallback_lines(const std::string &err, std::size_t attempts) {
    const auto lines = lines_of(err);
    // Leaves this function on a wrong count, so the loop cannot read lines[i + 1] past the end.
    ASSERT_EQ(lines.size(), 2 * attempts) << err;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        // Searching backwards from position 0 can only match at the start of the line, so this is
        // a prefix test.
        EXPECT_EQ(lines[i].rfind(kExceptionLine, 0), 0u) << lines[i];
        // sizeof counts the terminating NUL, hence the - 1: a line holding the prefix alone fails.
        EXPECT_GT(lines[i].size(), sizeof(kExceptionLine) - 1) << "no error text: " << lines[i];
        EXPECT_EQ(lines[i + 1], kFallbackLine);
    }
}

class LoggerTest : public ::testing::Test {
  protected:
    // Expectations inside the body fail only in the child; the exit code carries that failure to
    // the parent, and the child's output is shown with it.
    ChildRun run(const std::function<void()> &body) {
        ChildRun r = run_in_child(dir_.path(), body);
        EXPECT_EQ(r.exit_code, 0) << "child stdout:\n" << r.out << "child stderr:\n" << r.err;
        return r;
    }
    TempDir dir_;
};

// Relies on the initial values in pch.cpp, where level 2 is spdlog's info. Each request makes
// another logger of the same name, which works because none is registered.
TEST_F(LoggerTest, DefaultAttributesGiveANewConsoleLoggerAtInfoForEveryRequest) {
    const ChildRun r = run([] {
        auto first = ZorvLogger::getCurrentLogger();
        auto second = ZorvLogger::getCurrentLogger();
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second);
        EXPECT_EQ(first->name(), "zorv-prt-drv-ctrl");
        EXPECT_EQ(first->level(), spdlog::level::info);
        EXPECT_EQ(spdlog::get("zorv-prt-drv-ctrl"), nullptr);
        ZLOG_TRACE("hidden trace {0}", 1);
        ZLOG_INFO("shown {0}", 2);
    });
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_TRUE(is_log_line(out[0], "zorv-prt-drv-ctrl", "info", "shown 2")) << out[0];
    EXPECT_EQ(r.err, "");
}

// Uses the same type, level and sink as the service's main, with a path whose folder does not
// exist yet.
TEST_F(LoggerTest, ServiceSettingsCreateFolderAndFlushEveryLineToOneRegisteredLogger) {
    const std::string folder = dir_ / "missing/zorv-prt-drv-service";
    const std::string file = folder + "/zorv-prt-drv-service.log";
    const ChildRun r = run([&] {
        umask(0); // the folder's bits must come from us, not from the mask
        ZorvLogger::setLoggerAttribute(1, 0, 1, file);
        const int before = gHandleRequests;
        ZLOG_INFO("main:gszLogFilePath={0},Ver:{1}!", file, "1.2.1");
        // One written message asks for the handle twice: once to test it, once to log through it.
        EXPECT_EQ(gHandleRequests - before, 2);
        // Read while the logger is still open, so the text can only be there if the line was
        // flushed at once.
        EXPECT_NE(read_file(file).find("Ver:1.2.1!"), std::string::npos) << "not flushed";
        ZLOG_TRACE("vid={0:04x}", 0x2a);
        ZLOG_WARN("warned");
        ZLOG_ERROR("failed {0}", -5003);
        auto handle = ZorvLogger::getCurrentLogger();
        EXPECT_EQ(handle, ZorvLogger::getCurrentLogger());
        EXPECT_EQ(handle, spdlog::get(kServiceName));
    });
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 includes the set-id and sticky bits, so any extra bit fails as well.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    const auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(
        is_log_line(lines[0], kServiceName, "info", "main:gszLogFilePath=" + file + ",Ver:1.2.1!"))
        << lines[0];
    EXPECT_TRUE(is_log_line(lines[1], kServiceName, "trace", "vid=002a")) << lines[1];
    EXPECT_TRUE(is_log_line(lines[2], kServiceName, "warning", "warned")) << lines[2];
    EXPECT_TRUE(is_log_line(lines[3], kServiceName, "error", "failed -5003")) << lines[3];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Builds, under the test's folder, a log path that cannot or must not be opened.
struct UnopenableCase {
    const char *name;
    std::function<std::string(const TempDir &)> prepare; // gives the log file's path
    const char *must_stay_absent;                        // a file the logger must not create
    bool needs_root = false;                             // chown to another user
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// failures then show the case's name instead of raw bytes.
void PrintTo(const UnopenableCase &c, std::ostream *os) {
    *os << c.name;
}

std::string folder_with_mode(const TempDir &dir, mode_t mode) {
    const std::string folder = dir / "log";
    mkdir(folder.c_str(), 0700);
    // mkdir's mode is cut by the umask, while chmod sets it exactly. Under umask 022 a requested
    // 0775 would end up as 0755, and the group-writable case would test nothing.
    chmod(folder.c_str(), mode);
    return folder + "/zorv.log";
}

const UnopenableCase kUnopenableCases[] = {
    {"DirectoryInPlaceOfFile",
     [](const TempDir &dir) {
         const std::string file = folder_with_mode(dir, 0755);
         mkdir(file.c_str(), 0755);
         return file;
     },
     ""},
    {"RegularFileInPlaceOfFolder",
     [](const TempDir &dir) {
         const std::string plain = dir / "plain";
         fclose(fopen(plain.c_str(), "w"));
         // The parent of the log path is a plain file, so neither the folder nor the log file can
         // be created.
         return plain + "/zorv.log";
     },
     ""},
    {"SymlinkedFolder",
     [](const TempDir &dir) {
         mkdir((dir / "real").c_str(), 0755);
         // The real folder has acceptable bits, so the link is the only reason to refuse; the log
         // must not turn up behind it.
         symlink((dir / "real").c_str(), (dir / "link").c_str());
         return dir / "link/zorv.log";
     },
     "real/zorv.log"},
    {"FolderOwnedByAnotherUser",
     [](const TempDir &dir) {
         const std::string file = folder_with_mode(dir, 0755);
         chown((dir / "log").c_str(), 65534, 65534);
         return file;
     },
     "log/zorv.log", true},
    {"GroupWritableFolder", [](const TempDir &dir) { return folder_with_mode(dir, 0775); },
     "log/zorv.log"},
    {"OtherWritableStickyFolder", [](const TempDir &dir) { return folder_with_mode(dir, 01777); },
     "log/zorv.log"},
};

class UnopenableLogFileTest : public LoggerTest,
                              public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableLogFileTest, EveryRequestFallsBackToConsoleWithTheTwoLines) {
    if (GetParam().needs_root && geteuid() != 0)
        GTEST_SKIP() << "giving the log folder to another user needs root";
    const std::string file = GetParam().prepare(dir_);
    const ChildRun r = run([&] {
        ZorvLogger::setLoggerAttribute(1, 2, 1, file);
        ZLOG_INFO("first {0}", "message");
        ZLOG_TRACE("below the configured level");
        ZLOG_INFO("second message");
    });
    // Three statements with two requests each make six failed attempts, twelve lines on standard
    // error. The trace message is among them: it prints nothing, but still asks for the handle
    // twice.
    expect_fallback_lines(r.err, 6);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_TRUE(is_log_line(out[0], kServiceName, "info", "first message")) << out[0];
    EXPECT_TRUE(is_log_line(out[1], kServiceName, "info", "second message")) << out[1];
    if (*GetParam().must_stay_absent) {
        EXPECT_FALSE(exists(dir_ / GetParam().must_stay_absent));
    }
}

INSTANTIATE_TEST_SUITE_P(Logger, UnopenableLogFileTest, ::testing::ValuesIn(kUnopenableCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoggerTest, FileLoggerTakesOverForGoodOnceTheFileCanBeOpened) {
    const std::string file = folder_with_mode(dir_, 0755);
    // A directory at the log file's path blocks opening until the child removes it.
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    const ChildRun r = run([&] {
        ZorvLogger::setLoggerAttribute(1, 0, 1, file);
        ZLOG_INFO("while broken");
        ASSERT_EQ(rmdir(file.c_str()), 0);
        ZLOG_INFO("after repair");
        ZLOG_INFO("steady");
        EXPECT_EQ(ZorvLogger::getCurrentLogger(), spdlog::get(kServiceName));
    });
    // Only the message before the repair fails, with its two requests; a later failed attempt
    // would add further lines.
    expect_fallback_lines(r.err, 2);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_TRUE(is_log_line(out[0], kServiceName, "info", "while broken")) << out[0];
    const auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(is_log_line(lines[0], kServiceName, "info", "after repair")) << lines[0];
    EXPECT_TRUE(is_log_line(lines[1], kServiceName, "info", "steady")) << lines[1];
}

// A type or sink value for which getCurrentLogger returns an empty handle.
struct SilentCase {
    const char *name;
    int type;
    int sink;
};
void PrintTo(const SilentCase &c, std::ostream *os) {
    *os << c.name;
}

class SilentLoggerTest : public LoggerTest, public ::testing::WithParamInterface<SilentCase> {};

// An empty first handle drops the statement: one request, arguments never evaluated.
TEST_P(SilentLoggerTest, EmptyHandleSkipsEveryMessageWithoutOutput) {
    const std::string file = dir_ / "log/zorv.log";
    const ChildRun r = run([&] {
        ZorvLogger::setLoggerAttribute(GetParam().type, 0, GetParam().sink, file);
        int evaluated = 0;
        const int before = gHandleRequests;
        // The increment shows whether the macro evaluated its argument.
        ZLOG_ERROR("{0}", ++evaluated);
        ZLOG_INFO("{0}", ++evaluated);
        // Two statements with one request each: the second request of a written message is not
        // made when the first handle is empty.
        EXPECT_EQ(gHandleRequests - before, 2);
        EXPECT_EQ(evaluated, 0);
        EXPECT_EQ(ZorvLogger::getCurrentLogger(), nullptr);
    });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(dir_ / "log"));
}

INSTANTIATE_TEST_SUITE_P(Logger, SilentLoggerTest,
                         ::testing::Values(SilentCase{"UnknownType4", 4, 1},
                                           SilentCase{"UnknownSink3", 1, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// Level 6 is spdlog's off. A size of 0 rather than -1 shows that the file was created all the
// same.
TEST_F(LoggerTest, LevelOffStillCreatesFolderAndFileButWritesNothing) {
    const std::string file = dir_ / "new/zorv.log";
    const ChildRun r = run([&] {
        ZorvLogger::setLoggerAttribute(1, 6, 1, file);
        ZLOG_ERROR("not written {0}", 1);
        ZLOG_INFO("not written either");
    });
    EXPECT_EQ(size_of(file), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(LoggerTest, FullFileIsRotatedOnlyByTheFirstMessageThatOverflowsIt) {
    const std::string folder = dir_ / "log";
    const std::string file = folder + "/zorv-prt-drv-service.log";
    const std::string rotated = folder + "/zorv-prt-drv-service.1.log";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    {
        // The inner block closes the stream, so all five MiB are on disk before the child opens
        // the file.
        std::ofstream full(file, std::ios::binary);
        full << std::string(kFiveMiB, 'x');
    }
    const ChildRun r = run([&] {
        ZorvLogger::setLoggerAttribute(1, 0, 1, file);
        ASSERT_TRUE(ZorvLogger::getCurrentLogger());
        // The file is exactly at the limit, so opening it must leave it alone; the next message,
        // however short, goes over.
        EXPECT_FALSE(exists(rotated)) << "rotated at start";
        EXPECT_EQ(size_of(file), kFiveMiB);
        ZLOG_INFO("overflow");
    });
    EXPECT_EQ(size_of(rotated), kFiveMiB);
    const auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(is_log_line(lines[0], kServiceName, "info", "overflow")) << lines[0];
    // A single overflow moves the old file to ".1" only.
    EXPECT_FALSE(exists(folder + "/zorv-prt-drv-service.2.log"));
}

TEST_F(LoggerTest, ThreadsAskingAtOnceCreateOneLogger) {
    const std::string file = dir_ / "log/zorv.log";
    // A fresh process per round: the race is only there while no logger exists yet.
    for (int round = 0; round < 10; ++round) {
        const ChildRun r = run([&] {
            ZorvLogger::setLoggerAttribute(1, 0, 1, file);
            std::atomic<bool> go{false};
            // Sized before the threads start and not resized afterwards, so each thread's
            // reference to its own slot stays valid.
            std::vector<std::shared_ptr<spdlog::logger>> handles(8);
            std::vector<std::thread> threads;
            for (auto &handle : handles)
                threads.emplace_back([&go, &handle] {
                    // Holds the threads back until all have been started, so that their first
                    // requests fall close together.
                    while (!go)
                        std::this_thread::yield();
                    handle = ZorvLogger::getCurrentLogger();
                });
            go = true;
            for (auto &t : threads)
                t.join();
            for (const auto &handle : handles)
                EXPECT_EQ(handle, spdlog::get(kServiceName));
        });
        // spdlog refuses a second logger under a registered name with an exception, so a lost race
        // could show here as fallback lines.
        EXPECT_EQ(r.err, "") << "round " << round;
        if (HasFailure())
            break;
    }
}

} // namespace
