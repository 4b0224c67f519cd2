/*
 * Checks how a media request is planned and how its address is read. A file must be registered
 * under a token before plan answers for it; plan then gives the status, offset, length and range
 * text. The file on disk is looked at anew for later requests.
 */
#include <gtest/gtest.h>

#include "media_scheme.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

class MediaScheme : public test::TempEnvTest {};

TEST_F(MediaScheme, OnlyRegisteredFilesAreServedWholeOrByRange) {
  const auto file = write_file("film.mp4", std::string(1000, 'x'));
  const std::string token = "7-film.mp4";
  media_scheme::register_file(token, file, "video/mp4");
  EXPECT_EQ(media_scheme::plan("not-a-token", std::nullopt).status, 404);
  EXPECT_EQ(media_scheme::plan(file.string(), std::nullopt).status, 404);

  auto whole = media_scheme::plan(token, std::nullopt);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.length, 1000u);
  EXPECT_EQ(whole.content_type, "video/mp4");
  struct Case {
    std::string range;
    int status;
    std::uint64_t offset, length;
    std::string content_range;
  };
  // The range text counts from zero and ends with the full size: 100-199 of 1000 is 100 bytes from
  // offset 100. A range that cannot be met gives 416, while one that is malformed or unsupported
  // falls back to the whole file.
  const Case cases[] = {
      {"bytes=0-", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=100-199", 206, 100, 100, "bytes 100-199/1000"},
      {"bytes=900-5000", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=5-2", 200, 0, 1000, ""},
      {"items=0-1", 200, 0, 1000, ""},
      {"bytes=0-1,5-6", 200, 0, 1000, ""},
  };
  for (const auto& c : cases) {
    auto p = media_scheme::plan(token, c.range);
    EXPECT_EQ(p.status, c.status) << c.range;
    EXPECT_EQ(p.offset, c.offset) << c.range;
    EXPECT_EQ(p.length, c.length) << c.range;
    EXPECT_EQ(p.content_range, c.content_range) << c.range;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(media_scheme::plan(token, std::nullopt).status, 404);
}

TEST_F(MediaScheme, TheTokenIsTheAddresssPathDecoded) {
  EXPECT_EQ(media_scheme::token_of("reviewmedia://localhost/2-Voice_memo.m4a"), "2-Voice_memo.m4a");
  // The address is cut at the query and fragment, then decoded without its leading slashes.
  EXPECT_EQ(media_scheme::token_of("reviewmedia://localhost//3-a%20b.mp4?x=1#t"), "3-a b.mp4");
  EXPECT_EQ(media_scheme::token_of("reviewmedia://localhost"), "");
}

}  // namespace
}  // namespace qm
