// The guarded look-up of a photo's source file against a small index.

#include "integrations/photo_server.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Each test gets its own index and Media folder below the temporary root. The database sits in an
// optional because it can be opened only once the base SetUp has run and root() can be used.
class PhotoSourceTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    db_.emplace((root() / "index.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_->exec("CREATE TABLE registry_items (photo_uuid TEXT, source_file TEXT)");
    fs::create_directories(media());
  }
  fs::path media() const { return root() / "Media"; }
  void row(const std::string& uuid, const std::string& source) {
    SQLite::Statement q(*db_, "INSERT INTO registry_items VALUES (?1, ?2)");
    q.bind(1, uuid);
    q.bind(2, source);
    q.exec();
  }
  Result<std::optional<fs::path>> look_up(const std::string& uuid) {
    // This fixture never creates Pictures, so a root that is not on disk must not spoil a look-up.
    return photo_server::source_file_for_photo(*db_, uuid, {media(), root() / "Pictures"});
  }
  std::optional<SQLite::Database> db_;
};

TEST_F(PhotoSourceTest, AnswersFilesInsideTheRootsAndRefusesEveryWayOut) {
  write_file("Media/a.jpg", "a");
  write_file("secret/s.jpg", "s");
  // Both links have their own path under Media and their target outside it, so comparing the
  // stored path alone would accept them. The roots have to be compared with the resolved path.
  fs::create_symlink(root() / "secret" / "s.jpg", media() / "link.jpg");
  fs::create_directory_symlink(root() / "secret", media() / "dir");
  row("inside", (media() / "a.jpg").string());
  row("relative", "a.jpg");
  // This string starts with the Media path too, yet the ".." leads to secret/s.jpg.
  row("dotdot", (media() / ".." / "secret" / "s.jpg").string());
  row("outside", (root() / "secret" / "s.jpg").string());
  row("link", (media() / "link.jpg").string());
  row("dirlink", (media() / "dir" / "s.jpg").string());
  row("gone", (media() / "gone.jpg").string());

  EXPECT_EQ(look_up("inside").value(), fs::canonical(media() / "a.jpg"));
  EXPECT_EQ(look_up("relative").value(), fs::canonical(media() / "a.jpg"));
  // An unknown photo is a success holding no path, unlike the refusals below, which are errors.
  EXPECT_EQ(look_up("unknown").value(), std::nullopt);
  for (const char* uuid : {"dotdot", "outside", "link", "dirlink"}) {
    auto r = look_up(uuid);
    ASSERT_FALSE(r) << uuid;
    EXPECT_NE(r.error().display().find(
                  "which is not in the Media folder or a photo folder the app reads"),
              std::string::npos)
        << uuid << ": " << r.error().display();
  }
  // A missing file below a root gets its own message, not the one about folders.
  auto gone = look_up("gone");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().display().find("and that file is not there any more"), std::string::npos);
}

}  // namespace
}  // namespace qm
