/*
 * Creates a uniquely named directory for a test's files, removes the whole tree on destruction,
 * and reads files back unconverted.
 */
#include "temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

TempDir::TempDir() {
    char tmpl[] = "/tmp/zorv-common-test.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // FTW_DEPTH visits contents before their directory, because remove fails on a directory that
    // still holds entries.
    nftw(
        path_.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
