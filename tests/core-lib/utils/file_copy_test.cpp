// Copies of a file's bytes and permissions, on one file system (copied in
// the kernel) and across two (through a buffer), over an older file.

#include "utils/file_copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::file_copy {
namespace {
namespace fs = std::filesystem;

class FileCopyTest : public test::TempEnvTest {};

TEST_F(FileCopyTest, CopiesBytesAndPermissionsOverAnOlderFileOnOneAndAcrossFileSystems) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 2654435761u) >> 9);
  const fs::path from = write_file("in/recording.m4a", bytes);
  ::chmod(from.c_str(), 0640);

  std::vector<fs::path> folders{root() / "out"};
  // Memory-backed folders are another file system than the temporary one.
  if (fs::is_directory("/dev/shm")) folders.push_back(fs::path("/dev/shm"));
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.string());
    fs::create_directories(folder);
    const fs::path to = folder / fmt::format("qm-file-copy-{}.m4a", ::getpid());
    write_file(to, std::string(5 * 1024 * 1024, 'x'));  // longer: emptied first
    auto copied = copy_contents(from, to);
    ASSERT_TRUE(copied) << copied.error().display();
    EXPECT_TRUE(test::read_file(to) == bytes);
    struct stat st {};
    ::stat(to.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    fs::remove(to);
  }
}

TEST_F(FileCopyTest, AMissingSourceOrTargetFolderIsAnErrorWithItsCause) {
  auto missing = copy_contents(root() / "none.m4a", root() / "out.m4a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().cause(), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(fs::exists(root() / "out.m4a"));

  const fs::path from = write_file("in.m4a", "bytes");
  auto nowhere = copy_contents(from, root() / "no/folder/out.m4a");
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().display().find("could not create"), std::string::npos);
}

}  // namespace
}  // namespace qm::file_copy
