// A test's own scratch folder and the environment variables it changes, both
// put back as they were when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

// Environment variables set or unset through it get back the values they had
// before it first touched them when it goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }

 private:
  void Save(const std::string& name) {
    for (const auto& s : saved_)
      if (s.first == name) return;
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace lorvane::test
