// Paths given to tools in full or relative to the vault, in both path forms.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mcp/vault_path_guard.hpp"

namespace qm::test {
namespace {

using path_guard::PathStyle;

// Short tags for the table's rows; `refusal` turns them into the full messages, so the wording is
// kept in one place.
constexpr const char* kNotAbsolute = "not absolute";
constexpr const char* kClimbsOut = "climbs out";

// Compares the tag by its characters, not its address. Any kind other than kNotAbsolute gets the
// climbing message, so a new kind of refusal needs its own branch here.
std::string refusal(const char* kind, std::string_view path) {
  if (std::string_view(kind) == kNotAbsolute) {
    return fmt::format(
        "Refused: `{}` is not an absolute path. Give the full path, or one relative to the vault.",
        path);
  }
  return fmt::format("Refused: `{}` climbs out of the vault. Give a path inside the vault.", path);
}

// Just one of `accepted` and `refused` is set in each row, and the loop chooses its branch by
// whether `accepted` is null.
struct Case {
  PathStyle style;
  const char* vault;
  const char* path;
  const char* accepted;  // the path to use, or null when refused
  const char* refused;   // kNotAbsolute or kClimbsOut
};

// An accepted path is joined to the vault but not tidied: `Notes/../film.json` keeps its dots.
// Whether it climbs out is judged by where it leads. `../Vault/film.json` leaves and comes back,
// so it passes; `../Vault2/film.json` is refused, although its folder's name begins with the
// vault's.
TEST(VaultPathGuardTest, PathsInBothForms) {
  // Full paths pass unchanged wherever they point, since climbing out is asked of relative ones.
  // `~` is not expanded, and a relative vault cannot make a path absolute, so both are refused. At
  // a root there is nothing above to climb to: `/` with `../../film.json` still ends inside the
  // vault. Separators at the vault's end are not doubled in the result.
  const Case cases[] = {
      // Windows form.
      {PathStyle::Windows, "C:\\Vault", "Notes\\film.json", "C:\\Vault\\Notes\\film.json", nullptr},
      {PathStyle::Windows, "C:\\Vault", "Notes/../film.json", "C:\\Vault\\Notes/../film.json",
       nullptr},
      {PathStyle::Windows, "C:\\Vault", "../other/film.json", nullptr, kClimbsOut},
      {PathStyle::Windows, "C:\\Vault", "..\\..\\film.json", nullptr, kClimbsOut},
      {PathStyle::Windows, "C:\\Vault", "../Vault/film.json", "C:\\Vault\\../Vault/film.json",
       nullptr},
      {PathStyle::Windows, "C:\\Vault", "../Vault2/film.json", nullptr, kClimbsOut},
      {PathStyle::Windows, "C:\\Vault", "C:\\Elsewhere\\film.json", "C:\\Elsewhere\\film.json",
       nullptr},
      {PathStyle::Windows, "C:\\Vault", "~/film.json", nullptr, kNotAbsolute},
      {PathStyle::Windows, "C:\\Vault", "", nullptr, kNotAbsolute},
      {PathStyle::Windows, "C:\\Vault", "   ", nullptr, kNotAbsolute},
      {PathStyle::Windows, "C:\\Vault\\", "Notes\\film.json", "C:\\Vault\\Notes\\film.json",
       nullptr},
      {PathStyle::Windows, "C:\\Vault", ".", "C:\\Vault\\.", nullptr},
      {PathStyle::Windows, "Vault", "film.json", nullptr, kNotAbsolute},
      {PathStyle::Windows, "C:\\", "..\\film.json", "C:\\..\\film.json", nullptr},
      // POSIX form: backslashes are part of a name, case counts.
      {PathStyle::Posix, "/home/maja/Vault", "Notes/film.json", "/home/maja/Vault/Notes/film.json",
       nullptr},
      {PathStyle::Posix, "/home/maja/Vault", "Notes/../film.json",
       "/home/maja/Vault/Notes/../film.json", nullptr},
      {PathStyle::Posix, "/home/maja/Vault", "../other/film.json", nullptr, kClimbsOut},
      {PathStyle::Posix, "/home/maja/Vault", "Notes/../../../etc/passwd", nullptr, kClimbsOut},
      {PathStyle::Posix, "/home/maja/Vault", "../Vault/film.json",
       "/home/maja/Vault/../Vault/film.json", nullptr},
      {PathStyle::Posix, "/home/maja/Vault", "../Vault2/film.json", nullptr, kClimbsOut},
      {PathStyle::Posix, "/home/maja/Vault", "../vault/film.json", nullptr, kClimbsOut},
      {PathStyle::Posix, "/home/maja/Vault", "..\\..\\film.json",
       "/home/maja/Vault/..\\..\\film.json", nullptr},
      {PathStyle::Posix, "/home/maja/Vault", "/tmp/film.json", "/tmp/film.json", nullptr},
      {PathStyle::Posix, "/home/maja/Vault", "C:\\Vault\\film.json",
       "/home/maja/Vault/C:\\Vault\\film.json", nullptr},
      {PathStyle::Posix, "/home/maja/Vault", "~/film.json", nullptr, kNotAbsolute},
      {PathStyle::Posix, "/home/maja/Vault", "", nullptr, kNotAbsolute},
      {PathStyle::Posix, "/home/maja/Vault", " \t", nullptr, kNotAbsolute},
      {PathStyle::Posix, "/home/maja/Vault//", "Notes/film.json",
       "/home/maja/Vault/Notes/film.json", nullptr},
      {PathStyle::Posix, "/home/maja/Vault", ".", "/home/maja/Vault/.", nullptr},
      {PathStyle::Posix, "Vault", "film.json", nullptr, kNotAbsolute},
      {PathStyle::Posix, "/", "../../film.json", "/../../film.json", nullptr},
  };
  for (const auto& c : cases) {
    // The style is part of the trace because both halves of the table use the same relative paths.
    SCOPED_TRACE(fmt::format("{} | {} | {}", c.style == PathStyle::Windows ? "windows" : "posix",
                             c.vault, c.path));
    const auto got = vault_path_guard::check_vault_path(c.path, c.vault, c.style);
    if (c.accepted) {
      // The streamed text is evaluated only when the assertion fails, so `error()` is read only
      // when there is an error; the other branch does the same with the value.
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(*got, c.accepted);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      // The message quotes the path as it was given, so a blank path appears with its blanks
      // between the backticks.
      EXPECT_EQ(got.error().display(), refusal(c.refused, c.path));
    }
  }
}

TEST(VaultPathGuardTest, LinuxUsesThePosixForm) {
  EXPECT_EQ(vault_path_guard::kHostPathStyle, PathStyle::Posix);
  // Called without a style. The backslash stays inside the file name, where the Windows form would
  // have taken it as a separator.
  EXPECT_EQ(vault_path_guard::check_vault_path("a\\b.json", "/v").value(), "/v/a\\b.json");
}

}  // namespace
}  // namespace qm::test
