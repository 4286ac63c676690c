#pragma once

#include <string>
#include <vector>

// The lines the logger has written since the capture was made, each as "level message".
class LogCapture {
  public:
    static void set_file(const std::string &file);
    static const std::string &file() { return file_; }

    LogCapture();
    std::vector<std::string> lines() const;

  private:
    static std::string file_;
    std::streamoff start_;
};
