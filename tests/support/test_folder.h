// A test's own scratch folder, gone when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace lorvane::test {

// Where a test's folder is. ctest runs each test as a process of its own, in
// parallel, and a program run whole runs its tests in turn: the test's name
// and the process id keep the folders of both apart, also across two build
// trees on one machine.
inline std::filesystem::path TestFolderPath(const ::testing::TestInfo& info) {
  std::string name = std::string("lorvane-") + info.test_suite_name() + "." + info.name();
  for (char& c : name)
    if (c == '/') c = '_';  // parameterised tests' names
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

// A fresh, empty folder for the running test (what an earlier run left there
// is removed first), removed with all it holds when it goes.
class TestFolder {
 public:
  enum class Keep { kNever, kWhenFailed };  // a failed test's files, to be looked at
  explicit TestFolder(Keep keep = Keep::kNever)
      : path_(TestFolderPath(*::testing::UnitTest::GetInstance()->current_test_info())), keep_(keep) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    if (keep_ == Keep::kWhenFailed && ::testing::Test::HasFailure()) return;
    std::error_code ignored;  // a destructor throws nothing
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }
  // A name under the folder ("a/b.emf"); nothing is made.
  std::string Sub(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  const std::filesystem::path path_;
  const Keep keep_;
};

}  // namespace lorvane::test
