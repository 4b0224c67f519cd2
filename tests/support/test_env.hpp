#pragma once
// A temporary folder per test, with HOME, the XDG folders and QM_CONFIG_DIR
// pointing into it, so that no test touches the real home folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qm::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Sets the process's time zone (TZ) for the lifetime of the object, so that
/// a test shows that a text meant as UTC does not follow the local zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(std::string zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> tz_;
};

/// Fixture: every test gets its own home, XDG and configuration folders.
class TempEnvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& root() const { return dir_->path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path config_dir() const { return root() / "config"; }

  /// Writes a file (creating its folders) and answers its path.
  std::filesystem::path write_file(const std::filesystem::path& rel, const std::string& text);

 private:
  std::optional<TempDir> dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

/// Reads a whole file; empty when missing.
std::string read_file(const std::filesystem::path& p);

/// Tests `done` every 50 ms until it holds (true) or `limit` has passed (false).
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace qm::test
