// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace kestrova::testing {

// A new directory of its own under the system's temporary directory
// ("kestrova-test-XXXXXX"), so tests in one process or many never meet.
class TestDir {
 public:
  TestDir() {
    std::string name = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp " + name);
    path_ = name;
  }
  ~TestDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A fixture whose tests each get `dir_`, a fresh TestDir's path.
class TestDirFixture : public ::testing::Test {
 protected:
  TestDirFixture() : dir_(test_dir_.path()) {}

  TestDir test_dir_;
  const std::filesystem::path dir_;
};

}  // namespace kestrova::testing
