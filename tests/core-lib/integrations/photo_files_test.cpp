// The guarded look-up of a photo's source file against a small index.

#include "integrations/photo_files.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include "integrations/photo_library.hpp"
#include "registry/index.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Tests how a photo id becomes a file that may be served. In the first fixture an index row names
// the source file, and source_file_for_photo resolves it and accepts it only inside the given
// roots. The second fixture covers demo identities, whose photos are found in their dataset's
// library through a note or a manifest. Config, index rows and files must be in place before a
// look-up, because each look-up reads them from disk.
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
    return look_up(uuid, {media(), root() / "Pictures"});
  }
  Result<std::optional<fs::path>> look_up(const std::string& uuid,
                                          const std::vector<fs::path>& roots) {
    // A failed open is returned as an error in the same Result as a refusal, so tests that expect
    // an error also check its text.
    auto index = QM_TRY(registry::open_read_only(root() / "index.sqlite"));
    return photo_files::source_file_for_photo(index, uuid, roots);
  }
  std::optional<SQLite::Database> db_;
};

TEST_F(PhotoSourceTest, AnswersFilesInsideTheRootsAndRefusesEveryWayOut) {
  write_file("Media/a.jpg", "a");
  write_file("secret/s.jpg", "s");
  // Both links lie inside Media but lead to secret, so comparing the written path with the root
  // would let them through; the resolved path has to be compared.
  fs::create_symlink(root() / "secret" / "s.jpg", media() / "link.jpg");
  fs::create_directory_symlink(root() / "secret", media() / "dir");
  row("inside", (media() / "a.jpg").string());
  // A relative source is looked for under the roots, here Media.
  row("relative", "a.jpg");
  row("dotdot", (media() / ".." / "secret" / "s.jpg").string());
  row("outside", (root() / "secret" / "s.jpg").string());
  row("link", (media() / "link.jpg").string());
  row("dirlink", (media() / "dir" / "s.jpg").string());
  row("gone", (media() / "gone.jpg").string());

  // The answer is the resolved path, so the expected one is made canonical too, in case the
  // temporary directory is itself reached through a link.
  EXPECT_EQ(look_up("inside").value(), fs::canonical(media() / "a.jpg"));
  EXPECT_EQ(look_up("relative").value(), fs::canonical(media() / "a.jpg"));
  // An id without a row is a success with no file, not an error.
  EXPECT_EQ(look_up("unknown").value(), std::nullopt);
  // All four lead to a file that exists, so they are refused for where it lies and not for being
  // absent.
  for (const char* uuid : {"dotdot", "outside", "link", "dirlink"}) {
    SCOPED_TRACE(uuid);
    auto r = look_up(uuid);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find(
                  "which is not in the Media folder or a photo folder the app reads"),
              std::string::npos)
        << uuid << ": " << r.error().display();
  }
  auto gone = look_up("gone");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().display().find("and that file is not there any more"), std::string::npos);
}

TEST_F(PhotoSourceTest, AMediaFolderThatLinksOutOfTheVaultServesNothing) {
  AppConfig config;
  config.quillmere_path = (root() / "vault").string();
  // An empty list leaves the vault's Media folder as the only possible root.
  config.media_folders = std::vector<std::string>{};
  const fs::path vault_media = root() / "vault" / "Media";
  fs::create_directories(root() / "vault");
  write_file("outside/p.jpg", "private");
  fs::create_directory_symlink(root() / "outside", vault_media);
  EXPECT_EQ(photo_files::photo_roots(config), std::vector<fs::path>{});
  row("out", (vault_media / "p.jpg").string());
  // With no roots left, even a path written as inside Media is refused.
  auto out = look_up("out", photo_files::photo_roots(config));
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().display().find(
                "which is not in the Media folder or a photo folder the app reads"),
            std::string::npos);

  // Removes the link itself and not the folder it points to; a real directory in the same place is
  // then accepted as a root.
  fs::remove(vault_media);
  fs::create_directories(vault_media);
  EXPECT_EQ(photo_files::photo_roots(config), std::vector<fs::path>{vault_media});
}

// A demo identity's photos come from its dataset's library, by the file
// name its note records, in whichever era folder holds it.
class FixturePhotoTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    auto config = app_config::default_app_config();
    config.quillmere_path = (root() / "vault").string();
    config.identities.push_back(
        Identity{"demo", "Demo", "2024-01-01T00:00:00Z", true, dataset().string()});
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", false, std::nullopt});
    config.active_identity_id = "demo";
    // fixture_photo_bytes is given only an id, so the config and the index must lie where the
    // program looks for them by default.
    ASSERT_TRUE(config_service::write_config_file(config));
    const fs::path index = registry::default_index_path();
    // SQLite creates the database file but not the directories above it.
    fs::create_directories(index.parent_path());
    db_.emplace(index.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_->exec("CREATE TABLE registry_items (photo_uuid TEXT, file_path TEXT, identity_id TEXT)");
  }
  fs::path dataset() const { return root() / "dataset"; }
  void photo(const std::string& uuid, const std::string& identity, const std::string& filename) {
    // The index row holds only the note's path; the photo's file name is read from
    // original_filename in the note.
    const auto note = write_file("notes/" + uuid + ".md",
                                 "---\nstatus: done\noriginal_filename: " + filename + "\n---\n");
    SQLite::Statement q(*db_, "INSERT INTO registry_items VALUES (?1, ?2, ?3)");
    q.bind(1, uuid);
    q.bind(2, note.string());
    q.bind(3, identity);
    q.exec();
  }
  std::optional<SQLite::Database> db_;
};

TEST_F(FixturePhotoTest, ADemoPhotoIsReadFromItsEraFolderAndNothingElseIs) {
  // A second era folder without beach.jpg, so the search has to look in more than one.
  write_file("dataset/generate/photos/library/demo/childhood/other.jpg", "OTHER");
  write_file("dataset/generate/photos/library/demo/later/beach.jpg", "BEACH");
  write_file("dataset/generate/photos/secret.jpg", "SECRET");
  photo("p1", "demo", "beach.jpg");
  photo("p2", "demo", "missing.jpg");
  // Names the same existing file as p1, but "me" has no dataset, so nothing is answered.
  photo("p3", "me", "beach.jpg");
  // Counted from library/demo, this path reaches the existing photos/secret.jpg, so a plain join
  // of the two would read it.
  photo("p4", "demo", "../../secret.jpg");
  EXPECT_EQ(photo_files::fixture_photo_bytes("p1"), "BEACH");
  for (const char* uuid : {"p2", "p3", "p4", "unknown"}) {
    SCOPED_TRACE(uuid);
    EXPECT_EQ(photo_files::fixture_photo_bytes(uuid), std::nullopt);
  }
}

TEST_F(FixturePhotoTest, TheCaptionReadOfADemoPhotoComesFromTheManifest) {
  // No index row is written in this test: the photo is found through its manifest entry, whose era
  // picks the folder and whose file name lacks the .jpg it has on disk.
  write_file("dataset/generate/photos/manifests/demo.yaml",
             "- file: beach\n  era: later\n  datetime: 1991-07-01T10:00:00Z\n"
             "  location: {name: Beach, lat: 1.5, lon: 2.5}\n  camera: Box\n");
  write_file("dataset/generate/photos/library/demo/later/beach.jpg", "BEACH");
  auto bytes = photo_library::read_photo_full_size("ab36e84344729d2bc762ee67e55bb3ce");
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(*bytes, "BEACH");
  // An id that no entry matches is an error naming that id, whereas fixture_photo_bytes answers an
  // unknown one with nullopt.
  EXPECT_EQ(photo_library::read_photo_full_size("abc").error().display(),
            "no fixture entry for photo_uuid abc");
}

}  // namespace
}  // namespace qm
