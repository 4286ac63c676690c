#pragma once

#include <string>

// A private folder under /tmp, removed with everything in it when the object goes.
class TempDir {
  public:
    // Throws std::runtime_error when the folder cannot be made.
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Returns the whole file, or the empty text when it cannot be read.
std::string read_file(const std::string &path);
