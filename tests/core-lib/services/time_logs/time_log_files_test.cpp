// The walk that finds every parsed time log's "data.json" for a full rebuild.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "registry/internal.hpp"
#include "support/test_env.hpp"

namespace qm::registry {
namespace {
namespace fs = std::filesystem;

class TimeLogFilesTest : public test::TempEnvTest {
 protected:
  std::vector<std::string> found(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& p : time_log_files(folder))
      out.push_back(p.lexically_relative(root()).string());
    std::sort(out.begin(), out.end());  // walk order is the file system's
    return out;
  }
};

TEST_F(TimeLogFilesTest, FindsDataJsonFilesAndLinksToThemButNothingInDataFolders) {
  write_file("logs/data.json", "{}");
  write_file("logs/a/b/c/data.json", "{}");
  write_file("logs/a/data/data.json", "{}");
  write_file("logs/x/data/deep/data.json", "{}");
  write_file("logs/Data/data.json", "{}");
  write_file("logs/datas/data.json", "{}");
  write_file("logs/y/Data.json", "{}");
  write_file("logs/y/data", "a file named data");
  fs::create_directories(root() / "logs/z/data.json");
  write_file("elsewhere/data.json", "{}");
  fs::create_directories(root() / "logs/linked");
  fs::create_symlink(root() / "elsewhere/data.json", root() / "logs/linked/data.json");
  fs::create_directories(root() / "logs/dangling");
  fs::create_symlink(root() / "nothing", root() / "logs/dangling/data.json");
  fs::create_directory_symlink(root() / "elsewhere", root() / "logs/folder-link");
  EXPECT_EQ(
      found(root() / "logs"),
      (std::vector<std::string>{"logs/Data/data.json", "logs/a/b/c/data.json", "logs/data.json",
                                "logs/datas/data.json", "logs/linked/data.json"}));
}

TEST_F(TimeLogFilesTest, UnreadableFoldersMissingRootsAndDataRoots) {
  write_file("logs/closed/data.json", "{}");
  write_file("logs/open/data.json", "{}");
  ::chmod((root() / "logs/closed").c_str(), 0);
  auto files = found(root() / "logs");
  ::chmod((root() / "logs/closed").c_str(), 0700);
  if (::geteuid() != 0) {
    EXPECT_EQ(files, std::vector<std::string>{"logs/open/data.json"});
  }
  EXPECT_TRUE(found(root() / "missing").empty());
  write_file("data/data.json", "{}");
  EXPECT_TRUE(found(root() / "data").empty());
  // A root given as a link to a folder is followed.
  fs::create_directory_symlink(root() / "logs", root() / "logs-link");
  EXPECT_EQ(found(root() / "logs-link").size(), 2u);
}

TEST_F(TimeLogFilesTest, AFolderRemovedDuringTheWalkIsPassedOver) {
  // Ten folders of one file each: when the first file is found no other
  // folder has been entered yet, so the one removed then is still listed.
  for (int i = 0; i < 10; ++i)
    write_file("logs/f" + std::to_string(i) + "/data.json", "{}");
  std::optional<fs::path> removed;
  auto files = time_log_files(root() / "logs", [&](const fs::path& file) {
    if (removed) return;
    const fs::path first = file.parent_path().filename();
    removed = root() / "logs" / (first == "f0" ? "f1" : "f0");
    fs::remove_all(*removed);
  });
  ASSERT_TRUE(removed);
  EXPECT_EQ(files.size(), 9u);
  for (const auto& file : files)
    EXPECT_NE(file.parent_path(), *removed);
}

}  // namespace
}  // namespace qm::registry
