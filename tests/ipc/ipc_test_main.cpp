#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/ZorvLogger.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {
// The service's logger, writing at trace level to a file in a folder of this process's own.
class LoggerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        folder_ = std::make_unique<TempDir>();
        const std::string file = folder_->path() + "/ipc-test.log";
        ZorvLogger::setLoggerAttribute(1, 0, 1, file);
        LogCapture::set_file(file);
        // Made now, so that the file it holds open is there before any test counts descriptors.
        ZorvLogger::getCurrentLogger();
    }

  private:
    std::unique_ptr<TempDir> folder_;
};
} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);
    return RUN_ALL_TESTS();
}
