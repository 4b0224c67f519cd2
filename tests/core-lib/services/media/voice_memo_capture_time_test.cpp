#include "services/media/voice_memo_capture_time.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::voice_memo_capture_time {
namespace {
namespace fs = std::filesystem;

class VoiceMemoTimeTest : public test::TempEnvTest {
 protected:
  /// The Voice Memos library's database under the test's home folder.
  void make_db() {
    fs::path dir = home() / "Library/Group Containers/group.com.apple.VoiceMemos.shared/Recordings";
    fs::create_directories(dir);
    SQLite::Database db((dir / "CloudRecordings.db").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE ZCLOUDRECORDING (ZPATH TEXT, ZCUSTOMLABEL TEXT, ZENCRYPTEDTITLE TEXT);"
        "INSERT INTO ZCLOUDRECORDING VALUES ('a.m4a', '2023-06-01 10:00:00Z', '  Recording 12  ');"
        "INSERT INTO ZCLOUDRECORDING VALUES ('b.m4a', 'Kitchen', ' Groceries ');"
        "INSERT INTO ZCLOUDRECORDING VALUES ('c.m4a', NULL, 'Recording');"
        "INSERT INTO ZCLOUDRECORDING VALUES ('d.m4a', '', 'Recording 5a');");
  }
};

TEST_F(VoiceMemoTimeTest, DatabaseRecords) {
  EXPECT_EQ(voice_memo_db_lookup("a.m4a"), std::nullopt);  // no database on this machine
  make_db();
  struct Case {
    const char* name;
    std::optional<std::string> captured_at, title;
  } cases[] = {
      {"a.m4a", "2023-06-01 10:00:00Z", std::nullopt},  // the recorder's default name is dropped
      {"b.m4a", std::nullopt, "Groceries"},  // not a time stamp: no time, the title still read
      {"c.m4a", std::nullopt, "Recording"},
      {"d.m4a", std::nullopt, "Recording 5a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = voice_memo_db_lookup(c.name);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->captured_at, c.captured_at);
    EXPECT_EQ(rec->title, c.title);
  }
  EXPECT_EQ(voice_memo_db_lookup("missing.m4a"), std::nullopt);
}

TEST_F(VoiceMemoTimeTest, ChainBySource) {
  make_db();
  fs::path absent = root() / "20240131 142530-Kitchen notes.m4a";
  // The library's recordings: database first, then the file name.
  EXPECT_EQ(*voice_memo_captured_at("a.m4a", root() / "a.m4a", VoiceSource::AppleVoiceMemos),
            "2023-06-01 10:00:00Z");
  EXPECT_EQ(*voice_memo_captured_at("b.m4a", absent, VoiceSource::AppleVoiceMemos),
            "2024-01-31T14:25:30Z");
  // Other sources consult neither, even with the recorder's file-name form.
  auto recorded = voice_memo_captured_at("a.m4a", absent, VoiceSource::AppRecorded);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().display(),
            "Could not determine captured_at for voice memo: a.m4a (every fallback failed)");
  // A file that exists answers with its birth time where the file system keeps one.
  fs::path here = write_file("20240131 142530-here.m4a", "x");
  auto born = voice_memo_captured_at("here", here, VoiceSource::AppRecorded);
  if (born) {
    EXPECT_TRUE(born->ends_with("+00:00")) << *born;
    EXPECT_NE(*born, "2024-01-31T14:25:30Z");
  }
}

}  // namespace
}  // namespace qm::voice_memo_capture_time
