#pragma once
// Small media files made at test time: ffmpeg's test pattern as JPEG, PNG,
// MP4 or HEIC (through heif-enc), with EXIF entries set by the exiv2 program.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/process.hpp"

namespace qm::test {

inline bool run_tool(const std::string& program, const std::vector<std::string>& args) {
  auto run = process::run(program, args);
  EXPECT_TRUE(run && run->status.success())
      << program << ": " << (run ? run->stderr_text : run.error().display());
  return run && run->status.success();
}

/// A test-pattern image or video of the given size ("jpg", "png", "mp4").
inline std::filesystem::path make_media(const std::filesystem::path& path, int width = 64,
                                        int height = 48) {
  std::filesystem::create_directories(path.parent_path());
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size};
  if (path.extension() == ".mp4")
    args.insert(args.end(), {"-t", "0.2", "-pix_fmt", "yuv420p", "-metadata",
                             "creation_time=2022-03-04T05:06:07Z"});
  else
    args.insert(args.end(), {"-frames:v", "1"});
  args.push_back(path.string());
  run_tool("ffmpeg", args);
  return path;
}

/// A HEIC made from a JPEG test pattern.
inline std::filesystem::path make_heic(const std::filesystem::path& path, int width = 64,
                                       int height = 48) {
  auto jpg = make_media(path.parent_path() / (path.stem().string() + "-src.jpg"), width, height);
  run_tool("heif-enc", {"-q", "50", "-o", path.string(), jpg.string()});
  std::filesystem::remove(jpg);
  return path;
}

/// Sets EXIF entries with exiv2's modify commands ("set Exif.Image.Make Ascii X").
inline void set_exif(const std::filesystem::path& path, const std::vector<std::string>& commands) {
  std::vector<std::string> args;
  for (const auto& c : commands)
    args.push_back("-M" + c);
  args.push_back(path.string());
  run_tool("exiv2", args);
}

}  // namespace qm::test
