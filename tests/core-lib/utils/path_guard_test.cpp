/*
 * Pins down the textual path checks that decide whether one path lies under another. Normalizing
 * turns a path into one comparable spelling, or nullopt when it is not absolute in the given
 * style. The containment test then works on whole components, so both have to agree on separators
 * and roots.
 */
#include "utils/path_guard.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qm::path_guard {
namespace {

// Windows style folds case, also beyond ASCII, and turns backslashes into slashes; Posix style
// keeps case. A ".." at the root is dropped, so C:\..\..\x becomes c:/x. "C:notes" depends on the
// drive's current folder and "/users/me" names no drive, so neither is absolute.
TEST(PathGuardTest, NormalizesBothStyles) {
  using path_guard::PathStyle;
  struct Case {
    const char* input;
    PathStyle style;
    std::optional<std::string> expected;
  };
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
    SCOPED_TRACE(c.input);
    EXPECT_EQ(path_guard::normalize_path(c.input, c.style), c.expected);
  }
}

// Ill-formed bytes stay as they are: an overlong '/' or '.' or 'A' is never
// read as that character, so it can neither add a segment nor fold case.
TEST(PathGuardTest, IllFormedBytesAreKept) {
  // C0 AF, C0 AE and C1 81 are the overlong forms of '/', '.' and 'A'.
  EXPECT_EQ(path_guard::normalize_path("C:\\x\xC0\xAF\xC0\xAE\xC0\xAE\xC1\x81",
                                       path_guard::PathStyle::Windows),
            "c:/x\xC0\xAF\xC0\xAE\xC0\xAE\xC1\x81");
  // A three-byte overlong 'A', then an encoded surrogate, which UTF-8 does not allow either.
  EXPECT_EQ(
      path_guard::normalize_path("C:\\\xE0\x81\x81\xED\xA0\x80", path_guard::PathStyle::Windows),
      "c:/\xE0\x81\x81\xED\xA0\x80");
}

// A bare prefix test would take /v/Media2 for a child of /v/Media. The root "/" already ends in
// its separator, so adding another would match nothing.
TEST(IsWithinTest, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
  };
  for (const Case& c :
       {Case{"/v/Media/a.jpg", "/v/Media", true}, Case{"/v/Media", "/v/Media", true},
        Case{"/v/Media/a.jpg", "/v/Media/", true}, Case{"/v/Media", "/v/Media/", true},
        Case{"/v/Media2/a.jpg", "/v/Media", false}, Case{"/v", "/v/Media", false},
        Case{"/etc/passwd", "/", true}, Case{"/v/Other/a.jpg", "/v/Media", false}}) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.root);
    EXPECT_EQ(is_within(c.path, c.root), c.within);
  }
}

}  // namespace
}  // namespace qm::path_guard
