// A fresh directory for the files of one test, removed with everything in it.
#ifndef TAVREL_TEST_SCRATCH_DIR_H
#define TAVREL_TEST_SCRATCH_DIR_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class ScratchDir {
 public:
  explicit ScratchDir(const std::string &prefix = "tavrel_") {
    std::string pattern = ::testing::TempDir() + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = buf.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return dir_; }
  std::string path_of(const std::string &name) const { return dir_ + "/" + name; }

  // a file of the given bytes; returns its path
  std::string write(const std::string &name, const std::string &bytes) const {
    std::string path = path_of(name);
    FILE *fp = std::fopen(path.c_str(), "wb");
    EXPECT_NE(fp, nullptr) << path;
    if (fp == nullptr) return path;
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
    return path;
  }

  std::string subdir(const std::string &name) const {
    std::string path = path_of(name);
    mkdir(path.c_str(), 0700);
    return path;
  }

  // every name in the directory or one of its subdirectories, sorted
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_)) {
      found.push_back(entry.path().string().substr(dir_.size() + 1));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::string dir_;
};

#endif  // TAVREL_TEST_SCRATCH_DIR_H
