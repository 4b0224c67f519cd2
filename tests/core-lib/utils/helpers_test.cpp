// Slugs, fingerprints, path text and the path guard.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "base/unicode.hpp"
#include "support/test_env.hpp"
#include "utils/path_guard.hpp"
#include "utils/slug.hpp"
#include "utils/xxhash.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// A slug is trimmed first and then has to be 1 to 64 lowercase letters, digits and single inner
// hyphens. Anything else is refused rather than repaired, so "My-film" is not lowered.
TEST(SlugTest, AcceptsAndRefuses) {
  const std::string max64(64, 'a');
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  // The literal with the no-break space is split because "\xA0" followed by the "a" of "area"
  // would be read as one longer hex escape.
  const Case cases[] = {
      {"my-film", "my-film"},
      {"  film-2024 \t", "film-2024"},
      {"\xC2\xA0"
       "area\xE3\x80\x80",
       "area"},  // no-break and ideographic spaces trim
      {max64, max64},
      {max64 + "a", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"My-film", std::nullopt},
      {"my_film", std::nullopt},
      {"my.film", std::nullopt},
      {"my film", std::nullopt},
      {"-film", std::nullopt},
      {"film-", std::nullopt},
      {"my--film", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(slug::validate(c.input), c.expected) << c.input;
}

class FileHexTest : public test::TempEnvTest {};

TEST_F(FileHexTest, FingerprintsWholeFilesInSixteenDigits) {
  // Fixed digests pin the hash function and its seed; comparing with the library alone would not
  // show a change of either.
  EXPECT_EQ(xxhash::file_hex(write_file("empty", "")), "2d06800538d394c2");
  EXPECT_EQ(xxhash::file_hex(write_file("abc", "abc")), "78af5f94892f3950");

  // Larger than the read buffer, so the streamed hash spans several reads.
  std::string big(3 * (1 << 20) + 17, '\0');
  // The pattern repeats after 251 bytes, a prime, so blocks of a power of two never line up with
  // it, and a block read twice or skipped changes the hash. The 17 extra bytes leave a short last
  // read.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7919 % 251);
  auto expected = fmt::format("{:016x}", XXH3_64bits(big.data(), big.size()));
  EXPECT_EQ(xxhash::file_hex(write_file("big.mov", big)), expected);
}

TEST_F(FileHexTest, ReportsTheReadError) {
  auto r = xxhash::file_hex(root() / "missing.mov");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause(), std::make_error_code(std::errc::no_such_file_or_directory));
  // On Linux a directory can be opened for reading and fails only at the read, so that error has
  // to be reported as well, or the folder would hash like an empty file.
  auto dir = xxhash::file_hex(root());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().cause(), std::make_error_code(std::errc::is_a_directory));
}

TEST(PathTextTest, ReplacesInvalidBytes) {
  EXPECT_EQ(unicode::path_to_utf8_lossy(fs::path("/a/b\xC3\xA9")), "/a/b\xC3\xA9");
  EXPECT_EQ(unicode::path_to_utf8_lossy(fs::path("/a/\xFF"
                                                 "b")),
            "/a/\xEF\xBF\xBD"
            "b");
}

TEST(PathGuardTest, NormalizesBothStyles) {
  using path_guard::PathStyle;
  struct Case {
    const char* input;
    PathStyle style;
    std::optional<std::string> expected;
  };
  // Windows paths need a drive root or a server name, and are lowered with forward slashes; Posix
  // paths keep their case. In the first row ".." removes "Me", while "." and the last separator
  // vanish. At the root ".." has no effect, so C:\..\..\x is c:/x. "C:" alone means the root, but
  // "C:notes" depends on a current folder and is refused.
  const Case cases[] = {
      {R"(C:\Users\Me\..\Shared\.\Notes\)", PathStyle::Windows, "c:/users/shared/notes"},
      {"c:/a//b/", PathStyle::Windows, "c:/a/b"},
      {"C:", PathStyle::Windows, "c:/"},
      {R"(C:\)", PathStyle::Windows, "c:/"},
      {"C:notes", PathStyle::Windows, std::nullopt},
      {R"(C:\..\..\x)", PathStyle::Windows, "c:/x"},
      {R"(\\Server\Share\x\..\y)", PathStyle::Windows, "//server/share/y"},
      {R"(\\server\..)", PathStyle::Windows, "//"},
      {"/users/me", PathStyle::Windows, std::nullopt},
      {"/", PathStyle::Windows, std::nullopt},
      {R"(notes\today.md)", PathStyle::Windows, std::nullopt},
      {"", PathStyle::Windows, std::nullopt},
      {"D:\\\xC3\x85SA\\\xC3\x89t\xC3\xA9", PathStyle::Windows, "d:/\xC3\xA5sa/\xC3\xA9t\xC3\xA9"},
      {"", PathStyle::Posix, std::nullopt},
      {"/a/./b/../c", PathStyle::Posix, "/a/c"},
      {"/../..", PathStyle::Posix, "/"},
      {"//a", PathStyle::Posix, "/a"},
      {"/Users/Me", PathStyle::Posix, "/Users/Me"},
      {"a/b", PathStyle::Posix, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_guard::normalize_path(c.input, c.style), c.expected) << c.input;
  }
}

// Ill-formed bytes stay as they are: an overlong '/' or '.' or 'A' is never
// read as that character, so it can neither add a segment nor fold case.
TEST(PathGuardTest, IllFormedBytesAreKept) {
  EXPECT_EQ(path_guard::normalize_path("C:\\x\xC0\xAF\xC0\xAE\xC0\xAE\xC1\x81",
                                       path_guard::PathStyle::Windows),
            "c:/x\xC0\xAF\xC0\xAE\xC0\xAE\xC1\x81");
  // The first three bytes are a longer overlong "A", the last three a surrogate, which UTF-8 does
  // not allow.
  EXPECT_EQ(
      path_guard::normalize_path("C:\\\xE0\x81\x81\xED\xA0\x80", path_guard::PathStyle::Windows),
      "c:/\xE0\x81\x81\xED\xA0\x80");
}

}  // namespace
}  // namespace qm
