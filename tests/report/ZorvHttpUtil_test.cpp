/*
 * Tests ZorvHttpUtil::sendInstallInfo against an HTTP server on the loopback interface. The
 * fixture's send() points the base address at a server and makes the call; tests then look at the
 * returned bool, the raw requests the server received and the error lines logged. Covered are the
 * exact JSON body, statuses other than 200, a refused connection, a server that does not answer,
 * separate connections for separate calls and the number of threads left behind. The timeout test
 * takes about ten seconds.
 */
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "golden.h"
#include "log_capture.h"
#include "loopback_http_server.h"
#include "report/ZorvHttpUtil.h"
#include "test_stats_endpoint.h"

namespace {

// The record with its three variable members given as they must appear, escapes included.
std::string record_bytes(const std::string &model, const std::string &only_code,
                         const std::string &code) {
    // Written out by hand instead of by a JSON library, so that member order, spacing and escapes
    // are all pinned. The arguments are inserted as they are and must already be escaped.
    return "{\"app\":\"zorv_mac_drv\",\"appType\":\"client\",\"code\":\"" + code +
           "\",\"created\":\"\",\"functionId\":\"\",\"id\":1,\"inland\":true,\"ip\":\"\","
           "\"model\":\"" +
           model + "\",\"onlyCode\":\"" + only_code +
           "\",\"point\":\"\",\"sc\":\"\",\"userId\":1,\"userNick\":\"\"}";
}

// Header names are case-insensitive in HTTP, so they are lowered before the comparison; lower_name
// must be given in lower case. Only the part before the blank line is searched, so text in the
// body cannot match. For "Content-Type: application/json" and "content-type" the result is
// "application/json".
std::string header_value(const std::string &request, const std::string &lower_name) {
    std::istringstream in(request.substr(0, request.find("\r\n\r\n")));
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        for (char &c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (name == lower_name) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // getline leaves the '\r' of each CRLF in place, except on the last header, where the
            // cut above removed it.
            if (!value.empty() && value.back() == '\r')
                value.pop_back();
            return value;
        }
    }
    // A marker instead of an empty string, so that a missing header differs from one without a
    // value.
    return "<absent>";
}

// Linux lists one entry for each thread of the process here; names starting with a dot are "." and
// "..". Returns 0 when the folder cannot be opened.
int thread_count() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        for (const dirent *entry; (entry = readdir(dir)) != nullptr;)
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

class ZorvHttpUtilTest : public ::testing::Test {
  protected:
    // Once per process: the logger keeps the file it was made with.
    static void SetUpTestSuite() { log_capture::file(); }

    // The messages of the error lines written since the test began.
    std::vector<std::string> errors_logged() { return log_.messages("error"); }

    static bool send(const std::string &base_uri, const std::string &model = "LP100",
                     const std::string &machine_id = "ab12", const std::string &code = "") {
        // This global is shared by all tests, so it is set before every call and no test depends
        // on the server of the one before.
        g_test_stats_base_uri = base_uri;
        return ZorvHttpUtil::getInstance()->sendInstallInfo(model, machine_id, code);
    }

    log_capture log_;
};

struct record_case {
    const char *name;
    std::string model, machine_id, code;
    // The same three values as they must appear between the quotes of the JSON text, escapes
    // included.
    std::string model_json, machine_id_json, code_json;
};

void PrintTo(const record_case &c, std::ostream *os) {
    *os << c.name;
}

class RecordBytesTest : public ZorvHttpUtilTest,
                        public ::testing::WithParamInterface<record_case> {};

TEST_P(RecordBytesTest, PostsTheRecordAndTakes200AsSuccess) {
    const record_case &c = GetParam();
    loopback_http_server server(200);
    EXPECT_TRUE(send(server.base_uri(), c.model, c.machine_id, c.code));

    const auto requests = server.requests();
    // ASSERT, because the next line indexes the vector. It also shows that one call sends one
    // request.
    ASSERT_EQ(requests.size(), 1u);
    const std::string &request = requests[0];
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /open/api/driverStatistical HTTP/1.1");
    EXPECT_EQ(header_value(request, "content-type"), "application/json");

    // The body begins 4 bytes after the start of the blank line, past "\r\n\r\n".
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    const std::string golden = record_bytes(c.model_json, c.machine_id_json, c.code_json);
    // The header must count bytes after escaping: a quote in the model name adds two to the
    // length, not one.
    EXPECT_EQ(header_value(request, "content-length"), std::to_string(golden.size()));
    EXPECT_EQ(body, golden) << "body:\n" << hex_dump(body) << "\ngolden:\n" << hex_dump(golden);
    EXPECT_TRUE(errors_logged().empty());
}

const std::string kMachineId = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

INSTANTIATE_TEST_SUITE_P(
    Records, RecordBytesTest,
    ::testing::Values(record_case{"Plain", "LP100", kMachineId, "", "LP100", kMachineId, ""},
                      record_case{"AllEmpty", "", "", "", "", "", ""},
                      record_case{"QuotesAndBackslashes", "L\"P\\1/0", "\\\\", "\"",
                                  "L\\\"P\\\\1/0", "\\\\\\\\", "\\\""},
                      record_case{"ControlCharacters", std::string("a\x01\x1f\x7f\t\n\r\b\f", 9),
                                  std::string("\0x", 2), "", "a\\u0001\\u001F\x7f\\t\\n\\r\\b\\f",
                                  "\\u0000x", ""},
                      record_case{"HighBytesUnchanged", "\xe6\xa0\x87\xe7\xad\xbe-\xc3\xa9",
                                  "\xff\x80\xfe", "\xc2\xa0", "\xe6\xa0\x87\xe7\xad\xbe-\xc3\xa9",
                                  "\xff\x80\xfe", "\xc2\xa0"}),
    [](const ::testing::TestParamInfo<record_case> &info) { return info.param.name; });

class StatusTest : public ZorvHttpUtilTest, public ::testing::WithParamInterface<int> {};

// Even 201 and 204, successes in HTTP terms, must return false. The single request shows that a
// bad status does not cause a second attempt.
TEST_P(StatusTest, AnyStatusBut200IsAFailure) {
    loopback_http_server server(GetParam());
    EXPECT_FALSE(send(server.base_uri()));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(errors_logged(),
              std::vector<std::string>{"sendInstallInfo:fail code=" + std::to_string(GetParam())});
}

INSTANTIATE_TEST_SUITE_P(NotOk, StatusTest, ::testing::Values(201, 204, 404, 500),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the number gets a plain prefix.
                             return "Status" + std::to_string(info.param);
                         });

TEST_F(ZorvHttpUtilTest, RefusedConnectionIsAFailure) {
    // A bound socket that does not listen refuses every connection, and keeps the port ours.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so the kernel picks a free one; getsockname then reads it back
    // for the address used below.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);

    EXPECT_FALSE(send("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/open/api/"));
    close(fd);

    const auto errors = errors_logged();
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 tests for a prefix. The text after it comes from the exception, so the
    // test asks only that there is some.
    EXPECT_EQ(errors[0].rfind("sendInstallInfo:exception fail:", 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), std::string("sendInstallInfo:exception fail:").size());
}

TEST_F(ZorvHttpUtilTest, SilentServerTimesOutAfterTenSeconds) {
    loopback_http_server server(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send(server.base_uri()));
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(server.requests().size(), 1u);
    // The lower bound allows for a timer that fires slightly early, the upper one for a slow
    // machine; a call without a timeout would not return within it.
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(20));
    const auto errors = errors_logged();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("sendInstallInfo:exception fail:", 0), 0u) << errors[0];
}

TEST_F(ZorvHttpUtilTest, TwoCallsSendTwoIdenticalRecordsOverTwoConnections) {
    loopback_http_server server(200);
    EXPECT_TRUE(send(server.base_uri(), "LP100", kMachineId));
    EXPECT_TRUE(send(server.base_uri(), "LP100", kMachineId));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Compares whole requests, headers included, so nothing in them may vary from call to call,
    // such as a time or a counter.
    EXPECT_EQ(requests[0], requests[1]) << hex_dump(requests[0]) << "\n\n" << hex_dump(requests[1]);
    // The server keeps connections open, so a client shared between calls would reuse its own.
    EXPECT_EQ(server.connections_accepted(), 2);
}

TEST_F(ZorvHttpUtilTest, ReportLeavesOnlyAFewThreadsBehind) {
    {
        // The inner block ends the server before the count, so its threads are not charged to the
        // client.
        loopback_http_server server(200);
        EXPECT_TRUE(send(server.base_uri()));
    } // the server's own threads end with it
    // This thread, the library's pool and its resolver, and for a moment the server's threads
    // just joined; the library's default pool alone has 40.
    EXPECT_LE(thread_count(), 8);
}

} // namespace
