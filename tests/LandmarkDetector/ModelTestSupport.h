/*
 * Ties two changes of process-wide state to the lifetime of an object: one constructor swaps the
 * buffer of std::cout, the other makes a directory, and the destructors undo this, also when an
 * ASSERT leaves the test early. Copying is deleted so that the undo runs once.
 */
#pragma once
// Helpers of the model-loading and fitting tests: a scratch directory per test and a capture
// of what the detector prints on standard output.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace LandmarkDetector::testing {

class StandardOutput {
 public:
  // captured_ is declared before previous_, so its buffer exists when std::cout is pointed at it.
  StandardOutput() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
  ~StandardOutput() { std::cout.rdbuf(previous_); }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  std::string Text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    static int counter = 0;
    // The process id separates parallel test runs, the counter several directories of one test, as
    // in clnf_PDM_Reads_4711_0.
    path_ = std::filesystem::temp_directory_path() /
            ("clnf_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
             std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  std::string Path() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace LandmarkDetector::testing
