/*
 * Exercises the string helpers, the device URI lookups, the shell command runner and the machine
 * ID digest, mostly through tables of named cases. A global environment points the logger at a
 * file in a temporary directory before the tests run, and tests that care about logging read that
 * file back. The machine ID tests choose the command to run by setting gFakeUuidCommand before
 * calling read_machine_id. The failing-start test fills the descriptor table first and empties it
 * again before it looks at the log.
 */
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/ZorvLogger.h"
#include "common/ZorvUtils.h"
#include "common/execute_cmd.h"
#include "fake_platform_uuid_command.h"
#include "temp_dir.h"

namespace {

// The utilities log through a file logger at trace level, so their lines can be read back.
class UtilsLogEnvironment : public ::testing::Environment {
  public:
    // Runs once before the tests. They all share one log file that keeps growing, so checks search
    // it for a line instead of comparing its whole text.
    void SetUp() override {
        ZorvLogger::setLoggerAttribute(3, 0, 1, log_path());
        ASSERT_TRUE(ZorvLogger::getCurrentLogger());
    }
    static std::string log_path() { return dir().path() + "/utils.log"; }
    static std::string log_text() { return read_file(log_path()); }

  private:
    // Made on first use and destroyed at program exit, so the directory outlasts every test that
    // logs into it.
    static TempDir &dir() {
        static TempDir d;
        return d;
    }
};

// Registration happens during static initialization, ahead of the test run. Googletest takes
// ownership of the object, so nothing here deletes it.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new UtilsLogEnvironment);

// Fills the descriptor table so that popen cannot make its pipe; undone on destruction.
class NoFreeDescriptors {
  public:
    NoFreeDescriptors() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        // Only the soft limit drops, which keeps the loop below short and lets the destructor
        // raise it again without privileges.
        low.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &low);
        // Ends at the first open that fails, so -1 is never stored and fds_ holds just the
        // descriptors to close later.
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
            fds_.push_back(fd);
    }
    ~NoFreeDescriptors() {
        for (int fd : fds_)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    std::vector<int> fds_;
};

// One row for a text-in, text-out helper; the trim and removal tests share it.
struct TextCase {
    const char *name;
    std::string input;
    std::string expected;
};
// Googletest finds this overload through the argument's namespace and prints the case name in
// place of the raw bytes.
void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.name;
}

// The name becomes part of the test's name, so it must be unique within its table and free of
// spaces and punctuation.
std::string case_name(const ::testing::TestParamInfo<TextCase> &info) {
    return info.param.name;
}

class TrimTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TrimTest, DropsOuterWhitespaceOnly) {
    EXPECT_EQ(ZorvUtils::trim(GetParam().input), GetParam().expected);
}

// Bytes A0 and 85 are spaces in some single-byte character sets, yet must survive here, since they
// can also be parts of UTF-8 characters. In " a \t\r\n b " just the first and last space go.
INSTANTIATE_TEST_SUITE_P(
    Utils, TrimTest,
    ::testing::Values(TextCase{"SpacesAroundWords", "  Zorv ZP-450  ", "Zorv ZP-450"},
                      TextCase{"TabsReturnsLineFeeds", "\t\r\nqueue\r\n\t", "queue"},
                      TextCase{"VerticalTabAndFormFeed", "\v\fx\f\v", "x"},
                      TextCase{"InnerWhitespaceKept", " a \t\r\n b ", "a \t\r\n b"},
                      TextCase{"OneCharacter", "x", "x"}, TextCase{"Empty", "", ""},
                      TextCase{"WhitespaceOnly", " \t\r\n\v\f", ""},
                      TextCase{"HighBytesAreNotWhitespace", "\xa0\x85x\x85\xa0",
                               "\xa0\x85x\x85\xa0"}),
    case_name);

class RemoveSpecificCharsTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RemoveSpecificCharsTest, KeepsEverythingElseInOrder) {
    EXPECT_EQ(ZorvUtils::remove_specific_chars(GetParam().input), GetParam().expected);
}

// Whitespace, '#', '/' and byte 7F are removed wherever they stand. The first input is split after
// \x7f because a following 'e' would be read as another hex digit of the escape. The bytes C3 A9,
// one UTF-8 letter, stay together.
INSTANTIATE_TEST_SUITE_P(Utils, RemoveSpecificCharsTest,
                         ::testing::Values(TextCase{"LettersRemain",
                                                    "a b#c/d\x7f"
                                                    "e\t",
                                                    "abcde"},
                                           TextCase{"EveryWhitespaceKind", " \t\n\v\f\rz", "z"},
                                           TextCase{"HighBytesStay", "\xc3\xa9 #/\xff",
                                                    "\xc3\xa9\xff"},
                                           TextCase{"OnlyRemovedCharacters", "#/\x7f ", ""}),
                         case_name);

struct ContainsCase {
    const char *name;
    std::string text;
    std::string part;
    bool expected;
};
void PrintTo(const ContainsCase &c, std::ostream *os) {
    *os << c.name;
}

class ContainsTest : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(ContainsTest, ComparesBytesCaseSensitively) {
    EXPECT_EQ(ZorvUtils::contains(GetParam().text, GetParam().part), GetParam().expected);
}

// An empty part counts as contained in any text, even in an empty one, as with std::string::find.
INSTANTIATE_TEST_SUITE_P(Utils, ContainsTest,
                         ::testing::Values(ContainsCase{"PartInside", "usb://Zorv/ZP-450?serial=1",
                                                        "ZP-450", true},
                                           ContainsCase{"WholeText", "abc", "abc", true},
                                           ContainsCase{"EmptyPart", "abc", "", true},
                                           ContainsCase{"EmptyTextAndPart", "", "", true},
                                           ContainsCase{"OtherLetterCaseOnly", "abc", "aBc", false},
                                           ContainsCase{"EmptyText", "", "a", false},
                                           ContainsCase{"PartLongerThanText", "ab", "abc", false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct UriCase {
    const char *name;
    std::string uri;
    std::string serial;
    std::string location;
};
void PrintTo(const UriCase &c, std::ostream *os) {
    *os << c.name;
}

class DeviceUriTest : public ::testing::TestWithParam<UriCase> {};

// Both lookups run on the same URI, so each row also shows that a missing key gives an empty
// string, the same result as a key with an empty value.
TEST_P(DeviceUriTest, TakesTheValueAfterItsKeyUpToAmpersand) {
    EXPECT_EQ(ZorvUtils::get_serial_number_from_device_uri(GetParam().uri), GetParam().serial);
    EXPECT_EQ(ZorvUtils::get_location_from_device_uri(GetParam().uri), GetParam().location);
}

INSTANTIATE_TEST_SUITE_P(
    Utils, DeviceUriTest,
    ::testing::Values(
        UriCase{"SerialAndInterface", "usb://Zorv/ZP%20450?serial=A1B2&interface=1", "A1B2", ""},
        UriCase{"SerialToTheEndNotDecoded", "usb://Zorv/ZP%20450?serial=A1%2FB2", "A1%2FB2", ""},
        UriCase{"EmptySerial", "usb://Zorv/ZP?serial=&interface=2", "", ""},
        UriCase{"Location", "usb://Zorv/ZP?location=1a200000", "", "1a200000"},
        UriCase{"InterfaceOnly", "usb://Zorv/ZP?interface=1", "", ""},
        UriCase{"KeyOutsideTheQuery", "usb://Zorv/serial=X/ZP?location=14", "X/ZP?location=14",
                "14"}),
    [](const auto &info) { return std::string(info.param.name); });

// One run of execute_cmd: capacity is the size passed to it, and must leave room for the given
// text and its terminator.
struct CommandCase {
    const char *name;
    const char *command;
    std::string given; // text already in the buffer
    std::size_t capacity;
    std::string expected;
};
void PrintTo(const CommandCase &c, std::ostream *os) {
    *os << c.name;
}

class ExecuteCmdTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ExecuteCmdTest, CollectsPiecesAndDropsTheLastCharacter) {
    const CommandCase &c = GetParam();
    constexpr char kGuard = 'G';
    // The 64 extra bytes lie past the capacity that execute_cmd is told about, so a write beyond
    // it changes a guard byte instead of foreign memory.
    std::vector<char> buffer(c.capacity + 64, kGuard);
    // The terminator is copied too, because execute_cmd appends to the string it finds; without it
    // the guard bytes would be read as text.
    memcpy(buffer.data(), c.given.c_str(), c.given.size() + 1);
    ASSERT_TRUE(execute_cmd(c.command, buffer.data(), c.capacity));
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    for (std::size_t i = c.capacity; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], kGuard) << "written past the capacity at " << i;
}

// The last character goes whether or not it is a line feed, so "abc" gives "ab". The terminator
// takes one byte of the capacity: with 8, "abcdefg" fits and "abcdef" remains; with 6 and "xy"
// given, "xyabc" becomes "xyab"; with 256, 254 zeros remain. Reading stops once more than 1024
// characters are collected. The 3000-digit line ends at 2045, which is two pieces of 1023 less the
// dropped character.
INSTANTIATE_TEST_SUITE_P(
    Utils, ExecuteCmdTest,
    ::testing::Values(
        CommandCase{"OneLetterAndLineFeed", "printf 'a\\n'", "", 256, "a"},
        CommandCase{"ThreeLettersNoLineFeed", "printf abc", "", 256, "ab"},
        CommandCase{"NothingPrinted", "true", "", 256, ""},
        CommandCase{"FailingCommandCountsAsStarted", "exit 3", "", 256, ""},
        CommandCase{"TwoLines", "printf 'one\\ntwo\\n'", "", 256, "one\ntwo"},
        CommandCase{"AppendsToGivenText", "printf 'a\\n'", "id=", 256, "id=a"},
        // 1023 + 1 characters is below the stop mark, so the next line is still read.
        CommandCase{"ReadsOnAt1024", "printf '%01023d\\nbbb\\nccc\\n' 0", "", 4096,
                    std::string(1023, '0') + "\nbbb"},
        CommandCase{"StopsAt1025", "printf '%01024d\\nbbb\\n' 0", "", 4096, std::string(1024, '0')},
        CommandCase{"LongLineStopsAfterSecondPiece", "printf '%03000d\\n' 0", "", 4096,
                    std::string(2045, '0')},
        CommandCase{"CutAtCapacity", "printf 'abcdefghij\\n'", "", 8, "abcdef"},
        CommandCase{"CutAtCapacityAfterGivenText", "printf 'abcdefghij\\n'", "xy", 6, "xyab"},
        CommandCase{"LongOutputIntoMachineIdBuffer", "printf '%01100d\\n' 0", "", 256,
                    std::string(254, '0')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ExecuteCmd, CommandThatCannotStartLeavesBufferAndLogsError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs free descriptors to check the logger's objects";
#endif
    // The three starting values differ from the expected results or must survive, so each check
    // below shows what the calls did or left alone.
    char buffer[32] = "kept";
    bool started = true;
    std::string id = "unset";
    {
        // Lives only in this block: the descriptors must be free again before the log file can be
        // opened for reading.
        NoFreeDescriptors exhausted;
        started = execute_cmd("printf 'x\\n'", buffer, sizeof(buffer));
        gFakeUuidCommand = "printf 'ABC\\n'";
        id = ZorvUtils::read_machine_id();
    }
    EXPECT_FALSE(started);
    EXPECT_STREQ(buffer, "kept");
    // A command that cannot start gives an empty ID, whereas one that starts and prints nothing
    // gives the digest of empty text.
    EXPECT_EQ(id, "");
    const std::string log = UtilsLogEnvironment::log_text();
    EXPECT_NE(log.find("[error] ZorvUtils::execute_cmd:popen printf 'x\\n' error\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[error] ZorvUtils::execute_cmd:popen printf 'ABC\\n' error\n"),
              std::string::npos)
        << log;
    // The trace line would hold the lower-cased "abc"; its absence shows that read_machine_id gave
    // up before logging a UUID.
    EXPECT_EQ(log.find("IOPlatformUUID=abc"), std::string::npos) << log;
}

TEST(ExecuteCmd, CommandLongerThanItsBufferIsRefusedNotCut) {
    // "echo " is 5 characters, so 5 + 1018 = 1023 is the longest command accepted; adding "y"
    // makes 1024, which is refused.
    const std::string longest = "echo " + std::string(1018, 'x'); // 1023 characters
    std::vector<char> buffer(2048, '\0');
    EXPECT_TRUE(execute_cmd(longest.c_str(), buffer.data(), buffer.size()));
    EXPECT_EQ(std::string(buffer.data()), std::string(1018, 'x'));

    // Emptied because execute_cmd appends, and so that the check after the refused call can tell
    // that nothing was written.
    buffer[0] = '\0';
    EXPECT_FALSE(execute_cmd((longest + "y").c_str(), buffer.data(), buffer.size()));
    EXPECT_EQ(buffer[0], '\0');
    // The error line must carry the whole refused command, final "y" included, so the message is
    // not cut either.
    EXPECT_NE(UtilsLogEnvironment::log_text().find("[error] ZorvUtils::execute_cmd:popen " +
                                                   longest + "y error\n"),
              std::string::npos);
}

// One fake command with the digest it must lead to and the UUID text that must appear in the log.
struct MachineIdCase {
    const char *name;
    const char *command;
    const char *digest;
    const char *trace; // expected trace line's value
};
void PrintTo(const MachineIdCase &c, std::ostream *os) {
    *os << c.name;
}

class MachineIdTest : public ::testing::TestWithParam<MachineIdCase> {};

TEST_P(MachineIdTest, DigestsTheLowerCasedUuid) {
    // Must be set before the call, and stays set afterwards, so each test that reads the ID
    // chooses its own command.
    gFakeUuidCommand = GetParam().command;
    const std::string id = ZorvUtils::read_machine_id();
    EXPECT_EQ(id, GetParam().digest);
    // The closing line feed pins the end of the value; for the empty case it shows that nothing
    // follows the equals sign.
    const std::string line =
        std::string("[trace] ZorvUtils::read_machine_id:IOPlatformUUID=") + GetParam().trace + "\n";
    EXPECT_NE(UtilsLogEnvironment::log_text().find(line), std::string::npos) << line;
}

constexpr char kUuidDigest[] = "a432c8b479074f770c8f87b5bca368ff45ed12dcb25ccdf94a73b1559fffc452";
// SHA-256 of zero bytes, so it marks a command that ran but gave no UUID.
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Capital and small letters share one digest, so the ID does not depend on how the command spells
// the UUID.
INSTANTIATE_TEST_SUITE_P(
    Utils, MachineIdTest,
    ::testing::Values(
        MachineIdCase{"CapitalLetters", "printf '9F2C1E6A-0B4D-4E8F-A1C2-3D4E5F607182\\n'",
                      kUuidDigest, "9f2c1e6a-0b4d-4e8f-a1c2-3d4e5f607182"},
        MachineIdCase{"SmallLetters", "printf '9f2c1e6a-0b4d-4e8f-a1c2-3d4e5f607182\\n'",
                      kUuidDigest, "9f2c1e6a-0b4d-4e8f-a1c2-3d4e5f607182"},
        MachineIdCase{"NothingPrintedIsTheEmptyTextsDigest", "true", kEmptyDigest, ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
