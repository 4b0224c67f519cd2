// The speech models folder and the completeness test of a model file.

#include <gtest/gtest.h>

#include <fstream>

#include "models/speech_models.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Checks where speech models are kept and when a model file counts as complete, using temporary
// folders and files that have only a length. make_file creates the parent folders and an empty
// file first, because resize_file needs an existing file, and then sets the size without writing
// that many bytes. The folder tests cover a move from the earlier place, two existing folders and
// a failed creation; the readiness tests step across the size limit one byte at a time.
void make_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p).close();
  fs::resize_file(p, size);
}

TEST(SpeechModels, FolderMovesFromTheEarlierPlaceOnce) {
  test::TempDir local;
  const fs::path earlier = local.path() / "Quillmere" / "models";
  const fs::path target = local.path() / "Corvanta" / "models";
  make_file(earlier / "ggml-tiny.bin", 3);

  auto dir = speech_models::speech_models_dir(local.path());
  ASSERT_TRUE(dir) << dir.error().display();
  EXPECT_EQ(*dir, target);
  EXPECT_TRUE(fs::exists(target / "ggml-tiny.bin"));
  EXPECT_FALSE(fs::exists(earlier));
  // The second call finds only the target and must return the same path without an error.
  EXPECT_EQ(*speech_models::speech_models_dir(local.path()), target);  // nothing left to move
}

TEST(SpeechModels, BothFoldersExistNothingMoves) {
  test::TempDir local;
  fs::create_directories(local.path() / "Quillmere" / "models");
  fs::create_directories(local.path() / "Corvanta" / "models");
  // When the target already exists it is used as it is, and the earlier folder is neither merged
  // nor removed.
  EXPECT_EQ(*speech_models::speech_models_dir(local.path()), local.path() / "Corvanta" / "models");
  EXPECT_TRUE(fs::exists(local.path() / "Quillmere" / "models"));
}

TEST(SpeechModels, UncreatableFolderIsAnError) {
  test::TempDir local;
  make_file(local.path() / "Corvanta", 1);  // a file where the folder should be
  auto dir = speech_models::speech_models_dir(local.path());
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().message().starts_with("Failed to create models directory: "));
}

TEST(SpeechModels, Readiness) {
  test::TempDir models;
  const auto ready = [&](std::string_view m) {
    return *speech_models::model_ready(m, models.path());
  };

  EXPECT_FALSE(ready("large-v3-turbo"));  // missing
  // The limit is 95% of the expected size: 1,620,000,000 × 0.95 = 1,539,000,000, so this file is
  // one byte short.
  make_file(models.path() / "ggml-large-v3-turbo.bin", 1'538'999'999);
  EXPECT_FALSE(ready("large-v3-turbo"));  // just under 95%
  fs::resize_file(models.path() / "ggml-large-v3-turbo.bin", 1'539'000'000);
  EXPECT_TRUE(ready("large-v3-turbo"));  // exactly the minimum
  // The marker beside the model outweighs its size: the full-length file stops being ready while
  // the marker exists, even an empty one.
  make_file(models.path() / "ggml-large-v3-turbo.bin.downloading", 0);
  EXPECT_FALSE(ready("large-v3-turbo"));  // still downloading

  make_file(models.path() / "ggml-custom.bin", 0);
  EXPECT_TRUE(ready("custom"));  // no expected size: any file counts

  // Again one byte short, this time of 75,000,000 × 0.95 = 71,250,000.
  make_file(models.path() / "ggml-tiny.bin", 71'249'999);
  EXPECT_FALSE(ready("tiny"));
  fs::resize_file(models.path() / "ggml-tiny.bin", 71'250'000);
  EXPECT_TRUE(ready("tiny"));
}

TEST(SpeechModels, ExpectedSizesMatchNamesExactly) {
  EXPECT_EQ(speech_models::expected_model_size("large"), 3'100'000'000u);
  EXPECT_EQ(speech_models::expected_model_size("medium"), 1'533'000'000u);
  EXPECT_FALSE(speech_models::expected_model_size("Large").has_value());
}

}  // namespace
}  // namespace qm
