/*
 * Checks the answers behind two address schemes: media files, reached by a token after
 * registration, and the built-in pages, unpacked from the program. For media, register_file ties a
 * token to a file and type, and plan turns the token and an optional range into a status, offset
 * and length. For pages, the answers are compared with the source files on disk, so the source
 * tree and its installed packages must be present when the test runs.
 */
#include <gtest/gtest.h>

#include "media_scheme/media_scheme.hpp"
#include "media_scheme/page_assets.hpp"
#include "media_scheme/page_scheme.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

class MediaScheme : public test::TempEnvTest {};

TEST_F(MediaScheme, OnlyRegisteredFilesAreServedWholeOrByRange) {
  const auto file = write_file("film.mp4", std::string(1000, 'x'));
  const std::string token = "7-film.mp4";
  media_scheme::register_file(token, file, "video/mp4");
  EXPECT_EQ(media_scheme::plan("not-a-token", std::nullopt).status, 404);
  // A real path is no token: a file can be asked for only by the name it was registered under.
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
  // An end past the file is cut to its last byte, so 900-5000 gives bytes 900 to 999, a length of
  // 100. "-10" means the last ten bytes, from offset 990. A start of 1000 is past the last byte,
  // 999, and gives 416. Backward ranges, other units and lists of ranges are ignored, and the
  // whole file is sent with 200.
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
  // The token is still registered, so the 404 shows that plan looks at the file again on each
  // request.
  std::filesystem::remove(file);
  EXPECT_EQ(media_scheme::plan(token, std::nullopt).status, 404);
}

TEST_F(MediaScheme, TheTokenIsTheAddresssPathDecoded) {
  EXPECT_EQ(media_scheme::token_of("reviewmedia://localhost/2-Voice_memo.m4a"), "2-Voice_memo.m4a");
  // Extra leading slashes, the query and the fragment are dropped, and %20 becomes a space.
  EXPECT_EQ(media_scheme::token_of("reviewmedia://localhost//3-a%20b.mp4?x=1#t"), "3-a b.mp4");
  EXPECT_EQ(media_scheme::token_of("reviewmedia://localhost"), "");
}

// The pages are stored compressed and answered as the files they were built
// from, byte for byte, each with the headers of its kind.
TEST(PageScheme, EveryBuiltInFileIsAnsweredAsItsSourceWithItsPolicy) {
  const std::filesystem::path assets = std::filesystem::path(QM_SOURCE_DIR) / "desktop" / "assets";
  const auto names = page_assets::names();
  std::size_t compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(assets)) {
    if (!entry.is_regular_file()) continue;
    // The generic form uses forward slashes on every platform, as the page address does.
    const std::string name = entry.path().lexically_relative(assets).generic_string();
    SCOPED_TRACE(name);
    auto answer = page_scheme::answer("qm://app/" + name);
    ASSERT_EQ(answer.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
    EXPECT_TRUE(answer.body == test::read_file(entry.path()));
    ++compared;
  }
  // Without a lower bound, an empty assets folder would pass with nothing compared.
  EXPECT_GE(compared, 20u);
  // The bundled libraries too (from the pinned packages).
  const auto xterm = page_scheme::answer("qm://app/vendor/xterm.js");
  EXPECT_TRUE(xterm.body == test::read_file(std::filesystem::path(QM_SOURCE_DIR) /
                                            "desktop/node_modules/@xterm/xterm/lib/xterm.js"));
  // Packing must make each file strictly smaller, and unpacking must give back exactly the
  // recorded size.
  for (const auto& asset : page_assets::packed_assets()) {
    EXPECT_LT(asset.packed.size(), asset.size) << asset.name;
    EXPECT_EQ(page_assets::read(asset.name)->size(), asset.size) << asset.name;
  }
  EXPECT_EQ(names.size(), page_assets::packed_assets().size());

  struct Case {
    std::string uri;
    int status;
    std::string type;
    std::string_view script_policy;
  };
  // A query or fragment does not change which file is meant. The review frame is the one page
  // whose policy forbids scripts. A path with ".." and a host other than "app" are answered as not
  // found.
  const Case cases[] = {
      {"qm://app/", 200, "text/html", "script-src 'self';"},
      {"qm://app/app.js?v=2#top", 200, "text/javascript", "script-src 'self';"},
      {"qm://app/app.css", 200, "text/css", "script-src 'self';"},
      {"qm://app/review-frame.html?1734600000", 200, "text/html", "script-src 'none';"},
      {"qm://app/no-such.js", 404, "text/plain", "script-src 'self';"},
      {"qm://app/../app.js", 404, "text/plain", "script-src 'self';"},
      {"qm://other/index.html", 404, "text/plain", "script-src 'self';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto answer = page_scheme::answer(c.uri);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, c.type);
    if (c.status == 404) {
      EXPECT_EQ(answer.body, "not found");
    }
    // Even a 404 carries both headers, and their order is fixed because they are checked by index.
    ASSERT_EQ(answer.headers.size(), 2u);
    EXPECT_EQ(answer.headers[0].first, "Content-Security-Policy");
    EXPECT_NE(answer.headers[0].second.find(c.script_policy), std::string::npos);
    EXPECT_NE(answer.headers[0].second.find("object-src 'none'"), std::string::npos);
    EXPECT_EQ(answer.headers[1], std::make_pair(std::string("X-Content-Type-Options"), std::string("nosniff")));
  }
  EXPECT_TRUE(page_scheme::answer("qm://app/").body == page_scheme::answer("qm://app/index.html").body);
}

}  // namespace
}  // namespace qm
