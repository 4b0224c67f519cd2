// The golden drawings are valid SVG: rsvg-convert renders each of them.

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "decisions/map_fixtures.hpp"

// POSIX leaves it to the program to declare this variable; posix_spawnp needs it to pass the
// environment on.
extern char** environ;

namespace qm {
namespace {

// Runs a program found through PATH and waits for it. Answers its exit code, or -1 when it cannot
// be started or waited for, or ends by a signal. The arguments are taken by value because argv
// points into their writable buffers.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MapSvgRender, EveryGoldenDrawingRenders) {
  // The process id keeps test runs side by side out of each other's folder.
  const auto out = std::filesystem::temp_directory_path() / ("qm-map-svg-" + std::to_string(getpid()));
  std::filesystem::create_directories(out);
  int rendered = 0;
  for (const auto& entry : std::filesystem::directory_iterator(map_fixtures::fixture_path(""))) {
    if (entry.path().extension() != ".svg") continue;
    const auto png = out / (entry.path().stem().string() + ".png");
    EXPECT_EQ(run({"rsvg-convert", "--format=png", "-o", png.string(), entry.path().string()}), 0)
        << entry.path() << " (rsvg-convert comes with librsvg2-bin; scripts/install-deps installs it)";
    EXPECT_TRUE(std::filesystem::exists(png) && std::filesystem::file_size(png) > 0) << png;
    ++rendered;
  }
  // Without this, a folder with no drawings in it would pass.
  EXPECT_GE(rendered, 3);
  std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace qm
