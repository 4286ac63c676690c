/*
 * Checks the exact bytes that make_drv_install_command returns for a model name and a printer
 * name. A case in the table at the end holds both names and the expected JSON text, and the single
 * parameterized test builds the command and compares the two strings. The cases cover empty names
 * and the escaping of quotes, backslashes and control characters, and show which bytes pass
 * through unescaped.
 */
#include <string>

#include <gtest/gtest.h>

#include "golden.h"
#include "ipc/drv_install_command.h"

namespace {
struct CommandCase {
    const char *name;
    std::string model_name;
    std::string printer_name;
    std::string expected;
};

// GoogleTest prints the parameter through this function; without it a failure would show the
// struct as raw bytes.
void PrintTo(const CommandCase &c, std::ostream *os) {
    *os << c.name;
}

class DrvInstallCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DrvInstallCommandTest, GoldenBytes) {
    const std::string actual =
        make_drv_install_command(GetParam().model_name, GetParam().printer_name);
    // The hex dumps make control bytes and invalid UTF-8 readable when a case fails.
    EXPECT_EQ(actual, GetParam().expected) << "actual:\n"
                                           << hex_dump(actual) << "\nexpected:\n"
                                           << hex_dump(GetParam().expected);
}

// The raw strings in the table hold backslashes as they must appear in the output. Names with
// control bytes pass an explicit length, since a plain literal would end at its embedded NUL:
// "\x0b\x1b\x00." is 4 bytes, not 2.
const std::string kHead = R"({"cmdType":"drvInstall","modelName":)";

INSTANTIATE_TEST_SUITE_P(
    Commands, DrvInstallCommandTest,
    ::testing::Values(
        CommandCase{"Plain", "ZL-420", "Office Label",
                    kHead + R"("ZL-420","printerName":"Office Label","result":0})"},
        CommandCase{"Empty", "", "", kHead + R"("","printerName":"","result":0})"},
        CommandCase{"QuotesAndBackslashes", "Z\"L\\420", "\\\"Desk\"\\",
                    kHead + R"("Z\"L\\420","printerName":"\\\"Desk\"\\","result":0})"},
        CommandCase{"NamedControls", "a\bb\tc", "d\ne\ff\rg",
                    kHead + R"("a\bb\tc","printerName":"d\ne\ff\rg","result":0})"},
        CommandCase{"OtherControlsUpperCaseHex", std::string("\x01x\x1f", 3),
                    std::string("\x0b\x1b\x00.", 4),
                    kHead + R"("\u0001x\u001F","printerName":"\u000B\u001B\u0000.","result":0})"},
        CommandCase{"SlashAndDeleteUnchanged", "a/b", "\x7f",
                    kHead + "\"a/b\",\"printerName\":\"\x7f\",\"result\":0}"},
        CommandCase{"HighBytesUnchanged", "Caf\xc3\xa9", "\xff lone \x80",
                    kHead + "\"Caf\xc3\xa9\",\"printerName\":\"\xff lone \x80\",\"result\":0}"}),
    [](const auto &info) { return std::string(info.param.name); });
} // namespace
