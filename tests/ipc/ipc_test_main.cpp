#include <gtest/gtest.h>

#include "common/ZorvLogger.h"
#include "log_capture.h"

namespace {
// The service's logger, writing at trace level to a file in a folder of this process's own.
class LoggerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        log_capture::file();
        // Made now, so that the file it holds open is there before any test counts descriptors.
        ZorvLogger::getCurrentLogger();
    }
};
} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);
    return RUN_ALL_TESTS();
}
