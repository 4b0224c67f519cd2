/*
 * Checks how bundled executables are found: by bare name inside one given folder, where several
 * file names are tried in a fixed order, and beside the running program.
 */
#include "utils/bundled_programs.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::bundled_programs {
namespace {
namespace fs = std::filesystem;

class BundledProgramsTest : public test::TempEnvTest {};

TEST_F(BundledProgramsTest, FindsProgramFilesInOrder) {
  auto dir = root() / "bin";
  write_file("bin/tmux.exe", "");
  write_file("bin/psmux.exe", "");
  // Both files exist, so this shows that a request for tmux tries psmux.exe before tmux.exe.
  EXPECT_EQ(find_executable_in_dir(dir, "tmux"), (dir / "psmux.exe").string());

  fs::create_directories(dir / "ffmpeg.exe");  // a folder does not count
  write_file("bin/ffmpeg", "");
  EXPECT_EQ(find_executable_in_dir(dir, "ffmpeg"), (dir / "ffmpeg").string());
  write_file("bin/ffmpeg.cmd", "");
  // The .cmd file outranks the bare name once both are present.
  EXPECT_EQ(find_executable_in_dir(dir, "ffmpeg"), (dir / "ffmpeg.cmd").string());
  EXPECT_EQ(find_executable_in_dir(dir, "git"), std::nullopt);

  // Beside the running program, never on PATH.
  EXPECT_EQ(find_executable("sh"), std::nullopt);
  auto self = current_executable();
  ASSERT_TRUE(self);
  EXPECT_EQ(find_executable(self->filename().string()), self->string());
}

}  // namespace
}  // namespace qm::bundled_programs
