#include "registry/index.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <set>
#include <thread>
#include <atomic>

#include "models/app_config.hpp"
#include "registry/internal.hpp"
#include "registry/period_close.hpp"
#include "registry/queries.hpp"
#include "registry/rows.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"

namespace qm::registry {
namespace {
using namespace registry;
namespace fs = std::filesystem;

class RegistryIndexTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault = root() / "vault";
    fs::copy(fs::path(QM_FIXTURES_DIR) / "registry_vault", vault, fs::copy_options::recursive);
    registry = vault / "Registry";
    db_path = root() / "cache" / "registry_index.sqlite";
  }
  RegistryIndex open_index() {
    auto idx = open(registry, db_path);
    EXPECT_TRUE(idx) << idx.error().display();
    return *idx;
  }
  // The test's own connections wait for locks like the program's do: the
  // log is still being copied into the file after a rebuild answered.
  int64_t scalar(const std::string& sql) {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    SQLite::Statement q(db, sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }
  /// The full-text index checked against the rows of registry_items (an
  /// index entry left behind or missing fails it).
  void expect_fts_consistent() {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
    try {
      db.exec("INSERT INTO registry_fts (registry_fts, rank) VALUES ('integrity-check', 0)");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "full-text index: " << e.what();
    }
  }
  int64_t matches(const std::string& words) {
    return scalar("SELECT COUNT(*) FROM registry_fts WHERE registry_fts MATCH '" + words + "'");
  }
  std::string text(const std::string& sql) {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    SQLite::Statement q(db, sql);
    return q.executeStep() && !q.getColumn(0).isNull() ? q.getColumn(0).getString() : "<null>";
  }
  fs::path vault, registry, db_path;
};

ProgressSink quiet() {
  return [](uint32_t, const std::string&) {};
}

TEST_F(RegistryIndexTest, NewFileHasSchemaAndNeedsRebuildOnce) {
  {
    auto idx = open_index();
    EXPECT_TRUE(idx.needs_rebuild());
    EXPECT_TRUE(needs_full_rebuild(idx));
  }
  EXPECT_EQ(text("SELECT value FROM index_metadata WHERE key='schema_version'"), "20");
  EXPECT_EQ(
      text("SELECT sql FROM sqlite_master WHERE name='registry_fts'").find("remove_diacritics 2") !=
          std::string::npos,
      true);
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
  auto again = open_index();
  EXPECT_FALSE(again.needs_rebuild());
  EXPECT_FALSE(needs_full_rebuild(again));
}

// A connection that holds the file (here a write in the older journal mode,
// which also keeps readers out) is waited for, not reported as "database is
// locked": switching the file to write-ahead logging needs that lock.
TEST_F(RegistryIndexTest, OpeningWaitsForALockAnotherConnectionHolds) {
  fs::create_directories(db_path.parent_path());
  SQLite::Database holder(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  holder.exec("CREATE TABLE held (x); BEGIN EXCLUSIVE; INSERT INTO held VALUES (1);");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("COMMIT");
  });
  auto idx = open(registry, db_path);
  release.join();
  ASSERT_TRUE(idx) << idx.error().display();
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
}

TEST_F(RegistryIndexTest, UpgradesAnOlderFile) {
  fs::create_directories(db_path.parent_path());
  {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE index_metadata (key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO index_metadata VALUES ('schema_version', '19');"
        "CREATE TABLE registry_items (file_path TEXT PRIMARY KEY, item_type TEXT NOT NULL, captured_at INTEGER,"
        " status TEXT, photo_uuid TEXT, source_file TEXT, latitude REAL, longitude REAL, identity_id TEXT,"
        " cloud_identifier TEXT, time_client TEXT, time_log_name TEXT, source_file_xxhash TEXT,"
        " life_domains TEXT, triage_status TEXT, people TEXT, locality TEXT, location_name TEXT);"
        "INSERT INTO registry_items (file_path, item_type, source_file, latitude, longitude) VALUES"
        " ('a.md', 'photo', 'abc', 0, 0);"
        "CREATE TABLE period_close_runs (period TEXT PRIMARY KEY, status TEXT);"
        "INSERT INTO period_close_runs VALUES ('2024-01', 'open');");
  }
  auto idx = open_index();
  EXPECT_TRUE(idx.needs_rebuild());
  EXPECT_EQ(text("SELECT value FROM index_metadata WHERE key='schema_version'"), "19");
  EXPECT_EQ(text("SELECT photo_uuid FROM registry_items"), "ba7816bf-8f01-cfea-4141-40de5dae2223");
  EXPECT_EQ(scalar("SELECT no_location FROM registry_items"), 1);
  EXPECT_EQ(text("SELECT latitude FROM registry_items"), "<null>");
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM pragma_table_info('registry_items') WHERE name='live_video'"),
      1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM period_close_runs"), 0);
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM pragma_table_info('period_close_runs') WHERE name='books'"), 1);
}

TEST_F(RegistryIndexTest, FullTextTableWithItsOwnCopyIsReplacedAndRebuilt) {
  fs::create_directories(db_path.parent_path());
  {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE index_metadata (key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO index_metadata VALUES ('schema_version', '20');"
        "CREATE VIRTUAL TABLE registry_fts USING fts5(file_path UNINDEXED, caption, transcription, ocr_text, "
        "tokenize='unicode61 remove_diacritics 2');"
        "INSERT INTO registry_fts VALUES ('gone.md', 'stale words', '', '');"
        "CREATE TABLE registry_fts_rowids (file_path TEXT PRIMARY KEY, fts_rowid INTEGER NOT NULL);");
  }
  auto idx = open_index();
  EXPECT_TRUE(needs_full_rebuild(idx));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='registry_fts_rowids'"), 0);
  EXPECT_TRUE(search_text(idx, "stale")->empty());
  ASSERT_TRUE(build_full_index(idx, quiet()));
  EXPECT_FALSE(needs_full_rebuild(idx));
  EXPECT_EQ(search_text(idx, "river")->size(), 1u);
  expect_fts_consistent();
}

TEST_F(RegistryIndexTest, BrokenFileIsSetAsideAndRebuilt) {
  fs::create_directories(db_path.parent_path());
  std::ofstream(db_path) << std::string(8192, 'x');
  std::ofstream(fs::path(db_path).replace_extension(".sqlite-wal")) << "junk";
  auto idx = open_index();
  EXPECT_TRUE(idx.needs_rebuild());
  EXPECT_TRUE(fs::exists(fs::path(db_path).replace_extension(".sqlite.corrupt")));
  EXPECT_EQ(text("SELECT value FROM index_metadata WHERE key='schema_version'"), "20");
}

TEST_F(RegistryIndexTest, FullRebuildIndexesTheVault) {
  auto idx = open_index();
  std::vector<uint32_t> reports;
  std::mutex mu;
  auto n = build_full_index(idx, [&](uint32_t p, const std::string&) {
    std::lock_guard l(mu);
    reports.push_back(p);
  });
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 6u);  // 3 notes (one broken) + 3 time entries
  EXPECT_FALSE(idx.needs_rebuild());
  EXPECT_EQ(reports.front(), 0u);
  EXPECT_EQ(reports.back(), 100u);
  auto st = stats(idx);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->photos, 1);
  EXPECT_EQ(st->videos, 1);
  EXPECT_EQ(st->voice_memos, 1);
  EXPECT_EQ(st->time_entries, 3);
  std::string beach = (registry / "me/photos/2024/beach.md").string();
  EXPECT_EQ(text("SELECT visual_status FROM registry_items WHERE file_path='" + beach + "'"),
            "notapplicable");
  EXPECT_EQ(text("SELECT people FROM registry_items WHERE file_path='" + beach + "'"), "Ann,Bob");
  EXPECT_EQ(scalar("SELECT captured_at FROM registry_items WHERE file_path='" + beach + "'"),
            1714557600);
  EXPECT_EQ(scalar("SELECT no_location FROM registry_items WHERE file_path='" + beach + "'"), 1);
  EXPECT_EQ(text("SELECT voice_source FROM registry_items WHERE item_type='voice_memo'"),
            "AppRecorded");
  EXPECT_EQ(text("SELECT transcription FROM registry_items WHERE item_type='voice_memo'"),
            "walking by the river");
  EXPECT_EQ(text("SELECT time_hours FROM registry_items WHERE file_path LIKE '%#entry-1'"),
            "0.125");
  EXPECT_EQ(text("SELECT captured_at FROM registry_items WHERE file_path LIKE '%#entry-1'"),
            "<null>");
  EXPECT_EQ(scalar("SELECT captured_at FROM registry_items WHERE file_path LIKE '%#entry-2'"), -5);
  EXPECT_EQ(text("SELECT name FROM entities WHERE slug='q1'"), "Where was this?");
  EXPECT_EQ(text("SELECT status FROM entities WHERE slug='q1'"), "open");
  EXPECT_EQ(scalar("SELECT is_me FROM entities WHERE slug='ann'"), 1);
  EXPECT_EQ(scalar("SELECT asset_count FROM entities WHERE slug='ann'"), 3);
  // Full text, diacritics folded.
  auto hits = search_text(idx, "cafe beach");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0], beach);
  EXPECT_TRUE(search_text(idx, "\"unbalanced OR (").has_value());
  auto voice = find_by_hash(idx, "nothing");
  ASSERT_TRUE(voice);
  EXPECT_TRUE(voice->empty());
}

// The rebuild's own settings (synchronous writes off, a large cache, fast
// deletes, the full-text table's bulk settings) do not outlive it.
TEST_F(RegistryIndexTest, RebuildLeavesTheUsualSettings) {
  auto idx = open_index();
  SQLite::Database& db = *idx.connection().db;
  int secure_delete = db.execAndGet("PRAGMA secure_delete").getInt();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  ASSERT_TRUE(build_full_index(idx, quiet()));
  EXPECT_EQ(db.execAndGet("PRAGMA synchronous").getInt(), 1);
  EXPECT_EQ(db.execAndGet("PRAGMA cache_size").getInt(), -2000);
  EXPECT_EQ(db.execAndGet("PRAGMA secure_delete").getInt(), secure_delete);
  EXPECT_EQ(text("SELECT v FROM registry_fts_config WHERE k='automerge'"), "4");
  EXPECT_EQ(text("SELECT v FROM registry_fts_config WHERE k='hashsize'"), "1048576");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%\\_old' ESCAPE '\\'"), 0);
  expect_fts_consistent();
}

TEST_F(RegistryIndexTest, IncrementalUpdateFindsAddedAndChangedNotes) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  auto none = incremental_update(idx, quiet());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);  // the broken note is tried again, and fails again
  write_file(registry / "me/photos/new.md", "---\nstatus: pending\ncaption: fresh note\n---\n");
  fs::path clip = registry / "me/media/clip.md";
  std::ofstream(clip) << "---\nstatus: done\nmedia_type: video\nocr_text: changed words\n---\n";
  fs::last_write_time(clip, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  auto n = incremental_update(idx, quiet());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  auto hits = search_text(idx, "changed");
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 1u);
  // Deleting the note removes its item and full-text rows.
  ASSERT_TRUE(delete_item(idx, clip));
  EXPECT_TRUE(search_text(idx, "changed")->empty());
  expect_fts_consistent();
}

// The sync's conflict copies repeat the vault's own paths below "Sync
// conflicts/": neither the rebuild nor the update pass indexes them, even
// where the registry folder holds that folder (a registry at the vault root).
TEST_F(RegistryIndexTest, ConflictCopiesAreNeverIndexed) {
  write_file(vault / "Sync conflicts/Registry/me/photos/2024/beach.md",
             "---\nstatus: done\ncaption: conflicted copy\n---\n");
  auto idx = open(vault, db_path);
  ASSERT_TRUE(idx) << idx.error().display();
  ASSERT_TRUE(build_full_index(*idx, quiet()));
  EXPECT_TRUE(search_text(*idx, "conflicted")->empty());
  EXPECT_EQ(search_text(*idx, "beach")->size(), 1u);
  write_file(vault / "Sync conflicts/Registry/me/media/clip.md",
             "---\nstatus: done\nmedia_type: video\ncaption: conflicted again\n---\n");
  ASSERT_TRUE(incremental_update(*idx, quiet()));
  EXPECT_TRUE(search_text(*idx, "conflicted")->empty());
}

TEST_F(RegistryIndexTest, UpsertReplacesTheFullTextRowAndDropsItWhenEmpty) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  fs::path note = registry / "me/photos/2024/beach.md";
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(upsert_item(idx, note));
  EXPECT_EQ(matches("beach"), 1);
  expect_fts_consistent();
  // A new capture second moves the row to another rowid; its old index
  // entries go with it.
  std::ofstream(note)
      << "---\nstatus: done\ncaptured_at: 2001-01-01T00:00:00Z\ncaption: harbour\n---\n";
  ASSERT_TRUE(upsert_item(idx, note));
  EXPECT_EQ(matches("beach"), 0);
  EXPECT_EQ(matches("harbour"), 1);
  expect_fts_consistent();
  // A new text in the same capture second keeps the rowid.
  std::ofstream(note)
      << "---\nstatus: done\ncaptured_at: 2001-01-01T00:00:00Z\ncaption: lighthouse\n---\n";
  ASSERT_TRUE(upsert_item(idx, note));
  EXPECT_EQ(matches("harbour"), 0);
  EXPECT_EQ(matches("lighthouse"), 1);
  expect_fts_consistent();
  std::ofstream(note) << "---\nstatus: done\n---\n";
  ASSERT_TRUE(upsert_item(idx, note));
  EXPECT_EQ(matches("lighthouse"), 0);
  expect_fts_consistent();
  EXPECT_FALSE(upsert_item(idx, registry / "me/media/broken.md"));
}

// Several notes in one transaction: each gets its rows as upsert_item
// would give them, and one that cannot be read is left out alone.
TEST_F(RegistryIndexTest, UpsertOfSeveralNotesLeavesOutOnlyTheOneThatFails) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  const fs::path beach = registry / "me/photos/2024/beach.md";
  const fs::path walk = registry / "me/voice/2024-05-01 Walk.md";
  ASSERT_TRUE(delete_item(idx, beach));
  ASSERT_TRUE(delete_item(idx, walk));
  const std::vector<fs::path> notes{beach, registry / "me/media/broken.md",
                                    registry / "me/media/gone.md", walk};
  auto results = upsert_items(idx, notes);
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->size(), 4u);
  EXPECT_TRUE((*results)[0]);
  EXPECT_FALSE((*results)[1]);
  EXPECT_FALSE((*results)[2]);
  EXPECT_TRUE((*results)[3]);
  EXPECT_EQ(matches("beach"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE file_path = '" + walk.string() + "'"),
            1);
  expect_fts_consistent();
  // Written again, they keep one row each.
  ASSERT_TRUE(upsert_items(idx, std::vector<fs::path>{beach, beach}));
  EXPECT_EQ(matches("beach"), 1);
  expect_fts_consistent();
}

// A note the index refuses to write (here by a trigger) in the middle of a
// batch: the batch is written again note by note, and only that note is
// left out; its neighbours' rows and full-text entries are whole.
TEST_F(RegistryIndexTest, ANoteTheIndexRefusesIsLeftOutAloneFromItsBatch) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
    db.exec("CREATE TRIGGER refuse_one BEFORE INSERT ON registry_items WHEN NEW.caption = "
            "'refuse me' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  std::vector<fs::path> notes;
  for (const char* caption : {"first kept", "refuse me", "last kept"})
    notes.push_back(write_file(registry / fmt::format("me/photos/batch/{}.md", caption),
                               fmt::format("---\nstatus: done\ncaption: {}\n---\n", caption)));
  auto results = upsert_items(idx, notes);
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_TRUE((*results)[0]);
  ASSERT_FALSE((*results)[1]);
  EXPECT_NE((*results)[1].error().display().find("refused"), std::string::npos);
  EXPECT_TRUE((*results)[2]);
  EXPECT_EQ(matches("kept"), 2);
  EXPECT_EQ(matches("refuse"), 0);
  expect_fts_consistent();
}

// Every statement a single-note write runs (its own and the full-text
// table's) finds its rows through an index: none steps through a table
// (the full-text table's few settings, which it reloads after a rebuild,
// aside).
TEST_F(RegistryIndexTest, SingleNoteWritesScanNoTable) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  struct Seen {
    std::vector<std::string> scans;
    int statements = 0;
  } seen;
  auto profile = [](unsigned, void* ctx, void* p, void*) -> int {
    auto* stmt = static_cast<sqlite3_stmt*>(p);
    auto* out = static_cast<Seen*>(ctx);
    ++out->statements;
    std::string sql = sqlite3_sql(stmt);
    if (sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0) > 0 &&
        sql.find("_config'") == std::string::npos)
      out->scans.push_back(sql);
    return 0;
  };
  sqlite3* db = idx.connection().db->getHandle();
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, profile, &seen);
  fs::path note = registry / "me/voice/2024-05-01 Walk.md";
  std::ofstream(note, std::ios::app) << "";
  ASSERT_TRUE(upsert_item(idx, note));
  std::ofstream(note)
      << "---\nstatus: done\ncaptured_at: 2024-05-01T08:00:00Z\ntranscription: a new walk\n---\n";
  ASSERT_TRUE(upsert_item(idx, note));
  ASSERT_TRUE(upsert_item(idx, note));
  ASSERT_TRUE(delete_item(idx, note));
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  EXPECT_GT(seen.statements, 10);
  EXPECT_EQ(seen.scans, std::vector<std::string>{});
  expect_fts_consistent();
}

TEST_F(RegistryIndexTest, FullTextHitsComeNewestFirst) {
  write_file(registry / "me/photos/a.md",
             "---\nstatus: done\ncaptured_at: 2020-01-01T00:00:00Z\ncaption: lantern old\n---\n");
  write_file(registry / "me/photos/b.md",
             "---\nstatus: done\ncaptured_at: 2023-01-01T00:00:00Z\ncaption: lantern new\n---\n");
  write_file(registry / "me/photos/c.md", "---\nstatus: done\ncaption: lantern undated\n---\n");
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  write_file(registry / "me/photos/d.md",
             "---\nstatus: done\ncaptured_at: 2021-06-01T00:00:00Z\ncaption: lantern mid\n---\n");
  ASSERT_TRUE(upsert_item(idx, registry / "me/photos/d.md"));
  ASSERT_TRUE(upsert_item(idx, registry / "me/photos/d.md"));
  auto hits = search_text(idx, "lantern");
  ASSERT_TRUE(hits);
  std::vector<std::string> names;
  for (const auto& h : *hits)
    names.push_back(fs::path(h).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"b.md", "d.md", "a.md", "c.md"}));
  EXPECT_EQ(search_text(idx, "lantern", 2)->size(), 2u);
}

TEST_F(RegistryIndexTest, TimeLogFileRowsAreReplaced) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  fs::path data = vault / "Notes/parsed-time-logs/work/data.json";
  std::ofstream(data) << R"({"entries": [{"ts": 100, "client": "A", "hours": 1.5}]})";
  auto n = index_time_log_file(idx, data);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE item_type='time_entry'"), 1);
  auto items = time_entries_in_range(idx, std::nullopt, std::nullopt);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].description, "A / 1.50h");
  EXPECT_EQ((*items)[0].id, "time-entry-work-entry-0");
}

TEST_F(RegistryIndexTest, ReadersKeepQueryingDuringARebuild) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, reads{0};
  std::thread reader([&] {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
    db.setBusyTimeout(5000);
    while (!done) {
      try {
        SQLite::Statement q(db, "SELECT COUNT(*) FROM registry_items");
        q.executeStep();
        if (q.getColumn(0).getInt64() < 6) ++failures;
        ++reads;
      } catch (const std::exception&) {
        ++failures;
      }
    }
  });
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(build_full_index(idx, quiet()));
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(RegistryIndexTest, RebuildJobEvents) {
  test::EventRecorder emit;
  index_rebuild_job(nullptr, emit);
  EXPECT_EQ(emit.names(),
            (std::vector<std::string>{"index-rebuild-started", "index-rebuild-error"}));
  emit.clear();
  auto idx = open_index();
  index_rebuild_job(&idx, emit);
  EXPECT_EQ(emit.names().front(), "index-rebuild-started");
  EXPECT_EQ(emit.names().back(), "index-rebuild-complete");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE audio_status='processing'"), 0);
}

TEST_F(RegistryIndexTest, RebuildIndexesPeriodCloseNotesAndDropsGoneOnes) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM period_close_runs"), 2);
  EXPECT_EQ(text("SELECT period FROM period_close_runs WHERE books=''"), "2024-03");
  EXPECT_EQ(text("SELECT phase FROM period_close_runs WHERE books=''"), "gather");
  EXPECT_EQ(text("SELECT period FROM period_close_runs WHERE books='acme'"), "2024-Q1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM period_close_materials"),
            1);  // a numeric line_key writes nothing
  EXPECT_EQ(text("SELECT amount FROM period_close_materials WHERE line_key='r1'"), "1234.56");
  EXPECT_EQ(scalar("SELECT sort_order FROM period_close_materials WHERE line_key='r1'"), 0);
  fs::remove_all(vault / "Notes/bookkeeping/acme");
  ASSERT_TRUE(build_full_index(idx, quiet()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM period_close_runs"), 1);
}

// A note rewritten in place keeps its row and writes only what changed: the
// rows the update pass leaves are the rows a rebuild writes, column for
// column (a changed text, a key removed, a file time alone moved, a capture
// second moved).
TEST_F(RegistryIndexTest, RowsTheUpdatePassRewritesEqualTheRebuildsRows) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  auto rows = [&] {
    std::string names;
    for (const auto& c : item_columns())
      if (c.name != "indexed_at") names += fmt::format("{}quote({})", names.empty() ? "" : " || '|' || ", c.name);
    std::string all;
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    SQLite::Statement q(db, "SELECT " + names + " FROM registry_items WHERE item_type != 'time_entry' ORDER BY file_path");
    while (q.executeStep()) all += q.getColumn(0).getString() + "\n";
    return all;
  };
  auto later = [](const fs::path& note) {
    fs::last_write_time(note, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  };
  fs::path beach = registry / "me/photos/2024/beach.md", clip = registry / "me/media/clip.md";
  write_file(beach,
             "---\ncaptured_at: 2024-05-01T10:00:00Z\nstatus: done\nvisual_status: done\n"
             "caption: A quiet harbour\n---\nA day out.\n");
  later(beach);
  write_file(clip, "---\ncaptured_at: 2023-01-02T03:09:05+02:00\nstatus: done\nmedia_type: video\n"
                   "photo_uuid: CLIP-1\n---\n");
  later(clip);
  later(registry / "me/voice/2024-05-01 Walk.md");
  auto n = incremental_update(idx, quiet());
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 3u);
  std::string updated = rows();
  EXPECT_NE(updated.find("'A quiet harbour'"), std::string::npos) << updated;
  EXPECT_EQ(matches("harbour"), 1);
  EXPECT_EQ(matches("sunset"), 0);
  expect_fts_consistent();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  EXPECT_EQ(rows(), updated);
}

// Entity and bookkeeping notes are indexed by the rebuild beside the items:
// the update pass keeps them as current as the rebuild would, and leaves the
// rows of notes that still exist.
TEST_F(RegistryIndexTest, IncrementalUpdateCatchesUpEntityAndBookkeepingNotesAsTheRebuildWould) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  auto later = [](const fs::path& note) {
    fs::last_write_time(note, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  };
  write_file(registry / "me/places/home.md", "---\nentity_type: place\nname: Home\nslug: home\n---\n");
  write_file(registry / "me/people/ann.md", "---\nentity_type: person\nname: Ann B\nslug: ann\n---\n");
  later(registry / "me/people/ann.md");
  fs::remove(registry / "me/questions/q1.md");
  write_file(vault / "Notes/bookkeeping/2024-03/run.md", "---\nkind: period_close_run\nphase: review\n---\n");
  later(vault / "Notes/bookkeeping/2024-03/run.md");
  fs::remove_all(vault / "Notes/bookkeeping/acme");
  write_file(vault / "Notes/bookkeeping/2024-03/items/r2.md", "---\nline_key: r2\nvendor: Mill\n---\n");
  auto n = incremental_update(idx, quiet());
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 6u);  // two entity notes written, one removed; two bookkeeping written, one removed
  auto tables = [&] {
    std::string all;
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    for (const char* sql :
         {"SELECT slug || '=' || name FROM entities ORDER BY slug",
          "SELECT books || '/' || period || '=' || phase FROM period_close_runs ORDER BY books",
          "SELECT line_key || '=' || COALESCE(vendor, '') FROM period_close_materials ORDER BY line_key"}) {
      SQLite::Statement q(db, sql);
      while (q.executeStep()) all += q.getColumn(0).getString() + ";";
      all += "|";
    }
    return all;
  };
  std::string caught_up = tables();
  EXPECT_EQ(caught_up, "ann=Ann B;home=Home;|/2024-03=review;|r1=Bakery;r2=Mill;|");
  auto again = incremental_update(idx, quiet());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  ASSERT_TRUE(build_full_index(idx, quiet()));
  EXPECT_EQ(tables(), caught_up);
}

TEST(RegistryAmounts, LocaleForms) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"€ 1.234,56", 1234.56}, {"1,234.56", 1234.56}, {"12,5", 12.5},
      {"12,50", 12.5},         {"1,234", 1234},       {"1.234", 1234},
      {"0.125", 0.125},        {"-0.125", -0.125},    {"1.5", 1.5},
      {"-7,00", -7},           {"  ", std::nullopt},  {"no digits", std::nullopt},
      {"1-2", std::nullopt},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(parse_amount_text(text), want) << text;
}

TEST(RegistryOwner, PicksTheDefaultUnlessItIsADemo) {
  auto ident = [](const char* id, bool is_default, bool demo) {
    Identity i;
    i.id = id;
    i.is_default = is_default;
    if (demo) i.demo_dataset_root = "/demo";
    return i;
  };
  struct Case {
    std::vector<Identity> ids;
    const char* owner;
  };
  const Case cases[] = {
      {{ident("demo", true, true), ident("real1", false, false), ident("real2", false, false)},
       "real1"},
      {{ident("real1", false, false), ident("real2", true, false)}, "real2"},
      {{ident("real1", false, false)}, "real1"},
      {{ident("d1", true, true), ident("d2", false, true)}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.identities = c.ids;
    const Identity* got = owner_identity(config);
    if (c.owner == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr) << c.owner;
      EXPECT_EQ(got->id, c.owner);
    }
  }
}

TEST_F(RegistryIndexTest, TimeEntriesBelongToTheOwner) {
  AppConfig config;
  Identity me;
  me.id = "me";
  me.is_default = true;
  config.identities.push_back(me);
  ASSERT_TRUE(config_service::save_config(config));
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  EXPECT_EQ(
      scalar(
          "SELECT COUNT(*) FROM registry_items WHERE item_type='time_entry' AND identity_id='me'"),
      3);
  config_service::invalidate_cache();
}

// A note's stored path is always valid UTF-8: an encoded surrogate and a code
// point above U+10FFFF in its file name each become U+FFFD byte by byte.
TEST_F(RegistryIndexTest, FilePathOfAnIllFormedFileNameIsValidText) {
  auto idx = open_index();
  fs::path note = registry / "me/photos/a\xED\xA0\x80z\xF4\x90\x80\x80.md";
  write_file(note, "---\nstatus: done\ncaption: odd name\n---\n");
  ASSERT_TRUE(upsert_item(idx, note));
  const std::string bad3 = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  EXPECT_EQ(text("SELECT file_path FROM registry_items WHERE caption='odd name'"),
            (registry / "me/photos/a").string() + bad3 + "z" + bad3 + "\xEF\xBF\xBD.md");
}

// ---- what the walk reaches ---------------------------------------------------

/// The paths of the notes in the index, sorted.
std::vector<std::string> indexed_notes(const fs::path& db_path) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db,
                      "SELECT file_path FROM registry_items WHERE item_type IN ('photo', 'video', "
                      "'voice_memo') ORDER BY file_path");
  std::vector<std::string> out;
  while (q.executeStep())
    out.push_back(q.getColumn(0).getString());
  return out;
}

// A photos folder inside a media folder is found both as a photos folder and
// below the media folder: each of its notes is indexed once, and a note that
// fails to insert does not take the next one with it.
TEST_F(RegistryIndexTest, NoteReachedTwiceIsIndexedOnceAndLosesNoNeighbour) {
  write_file(registry / "me/media/photos/a.md", "---\nstatus: done\ncaption: nested a\n---\n");
  write_file(registry / "me/media/photos/b.md", "---\nstatus: done\ncaption: nested b\n---\n");
  // Two names that differ only in bytes that are not text share one stored
  // path: the second cannot be inserted, and the note after it still is.
  write_file(registry / "me/photos/x\xff.md", "---\nstatus: done\n---\n");
  write_file(registry / "me/photos/x\xfe.md", "---\nstatus: done\n---\n");
  write_file(registry / "me/photos/y.md", "---\nstatus: done\ncaption: after\n---\n");
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  auto notes = indexed_notes(db_path);
  // beach, clip, walk + a, b, one of the x, y (broken.md does not parse)
  EXPECT_EQ(notes.size(), 7u);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), (registry / "me/media/photos/a.md").string()),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE caption='after'"), 1);
  EXPECT_EQ(matches("nested"), 2);
  expect_fts_consistent();
}

// Whatever cannot be read is left out, named in a warning; the rest of its
// folder is indexed.
TEST_F(RegistryIndexTest, WalkSkipsWhatCannotBeReadAndIndexesTheRest) {
  fs::path photos = registry / "me/photos";
  // A folder whose path is longer than the system accepts cannot be listed.
  fs::path deep = photos / "deep";
  fs::create_directories(deep);
  {
    int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string part(200, 'd');
    for (int i = 0; i < 25; ++i) {
      ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
      int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      ASSERT_GE(next, 0);
      fd = next;
    }
    int note = ::openat(fd, "lost.md", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(note, 0);
    ::close(note);
    ::close(fd);
  }
  // A named pipe would make a reader wait for ever; a link to /dev/zero
  // never ends; a note over 64 MiB is not read at all.
  ASSERT_EQ(::mkfifo((photos / "pipe.md").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", photos / "zero.md");
  fs::path big = write_file(photos / "big.md", "---\nstatus: done\n---\n");
  fs::resize_file(big, registry::kMaxNoteBytes + 1);
  // A link that leads out of the Registry folder is not followed, to a note
  // or to a folder; one that stays inside it is.
  write_file(root() / "outside/elsewhere.md", "---\nstatus: done\ncaption: outsider\n---\n");
  fs::create_symlink(root() / "outside/elsewhere.md", photos / "linked.md");
  fs::create_symlink(root() / "outside", photos / "linked-folder");
  fs::create_symlink("/etc/passwd", photos / "passwd.md");
  fs::create_symlink(registry / "me/media", photos / "inside");
  write_file(photos / "kept.md", "---\nstatus: done\ncaption: kept\n---\n");

  auto files = collect_note_files(photos, registry);
  std::vector<std::string> names;
  for (const auto& f : files)
    names.push_back(f.lexically_relative(photos).string());
  std::sort(names.begin(), names.end());
  // The note over 64 MiB is listed, and refused when it is read.
  EXPECT_EQ(names, (std::vector<std::string>{"2024/beach.md", "big.md", "inside/broken.md",
                                             "inside/clip.md", "kept.md"}));

  auto read = file_text::read_regular(photos / "pipe.md", 1024);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), file_text::Refusal::NotRegularFile);
  read = file_text::read_regular(big, registry::kMaxNoteBytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), file_text::Refusal::TooLarge);

  auto idx = open_index();
  auto n = build_full_index(idx, quiet());
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE caption='kept'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE caption='outsider'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE file_path LIKE '%zero.md' OR "
                   "file_path LIKE '%pipe.md' OR file_path LIKE '%big.md'"),
            0);
}

// A deleted note leaves the index at the next pass; many changed notes are
// written in a few transactions.
TEST_F(RegistryIndexTest, IncrementalUpdateRemovesGoneNotesAndWritesManyChanges) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  fs::remove(registry / "me/media/clip.md");
  for (int i = 0; i < 2500; ++i)
    write_file(registry / fmt::format("me/photos/many/{}.md", i),
               fmt::format("---\nstatus: done\ncaption: many {}\n---\n", i));
  auto n = incremental_update(idx, quiet());
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 2501u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE file_path LIKE '%clip.md'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE caption LIKE 'many %'"), 2500);
  EXPECT_EQ(matches("many"), 2500);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE item_type='time_entry'"), 3);
  expect_fts_consistent();
  auto again = incremental_update(idx, quiet());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

// The rebuild reads its rows again a slice at a time while it inserts
// them: across the slices every note and full-text row is there, and the
// rows run newest first (the notes of one second in path order).
TEST_F(RegistryIndexTest, RebuildInSlicesKeepsEveryNoteNewestFirst) {
  for (int i = 0; i < 2500; ++i)
    write_file(
        registry / fmt::format("me/photos/many/{:04}.md", i),
        fmt::format(
            "---\nstatus: done\ncaptured_at: 2020-01-{:02}T00:00:{:02}Z\ncaption: slice {}\n---\n",
            1 + i % 28, i % 3, i));
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE caption LIKE 'slice %'"), 2500);
  EXPECT_EQ(matches("slice"), 2500);
  expect_fts_consistent();
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(
      db,
      "SELECT captured_at, file_path FROM registry_items WHERE caption LIKE 'slice %' ORDER BY rowid");
  int64_t last_time = std::numeric_limits<int64_t>::max();
  std::string last_path;
  int rows = 0;
  while (q.executeStep()) {
    int64_t time = q.getColumn(0).getInt64();
    std::string path = q.getColumn(1).getString();
    ASSERT_LE(time, last_time) << path;
    if (time == last_time) {
      ASSERT_LT(last_path, path);
    }
    last_time = time;
    last_path = path;
    ++rows;
  }
  EXPECT_EQ(rows, 2500);
}

// The full-text rows are written beside the index while the item rows are
// written, each reading the notes for itself. Notes rewritten meanwhile
// (a caption written by a worker, a pull) leave a full-text index that
// matches the item rows all the same, and no side file is left.
TEST_F(RegistryIndexTest, NotesRewrittenDuringARebuildLeaveAConsistentFullTextIndex) {
  auto note = [&](int i, int version) {
    return fmt::format("---\nstatus: done\ncaptured_at: 2021-03-{:02}T00:00:00Z\n"
                       "caption: v{} note{} words\n---\n",
                       1 + i % 28, version, i);
  };
  constexpr int kNotes = 3000;
  for (int i = 0; i < kNotes; ++i)
    write_file(registry / fmt::format("me/photos/busy/{:04}.md", i), note(i, 0));
  auto idx = open_index();
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> done{false};
    std::thread rewriter([&] {
      for (int version = 1; !done; ++version)
        for (int i = 0; i < kNotes && !done; i += 7) {
          fs::path file = registry / fmt::format("me/photos/busy/{:04}.md", i);
          write_file(file.string() + ".tmp", note(i, version));
          fs::rename(file.string() + ".tmp", file);
        }
    });
    auto n = build_full_index(idx, quiet());
    done = true;
    rewriter.join();
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM registry_items WHERE caption LIKE '% words'"), kNotes);
    EXPECT_EQ(matches("words"), kNotes);
    expect_fts_consistent();
    for (int part = 0; part < 4; ++part)
      EXPECT_FALSE(fs::exists(db_path.string() + fmt::format(".fts-build-{}", part)));
  }
}

// The rebuild builds the nine indexes of the views before it answers; the
// others an opened index has come right after (complete_indexes).
TEST_F(RegistryIndexTest, RebuildBuildsNineIndexesAndTheRestFollow) {
  auto idx = open_index();
  auto index_names = [&] {
    std::set<std::string> names;
    SQLite::Statement q(*idx.connection().db,
                        "SELECT name FROM sqlite_master WHERE type='index' AND "
                        "tbl_name='registry_items' AND sql IS NOT NULL");
    while (q.executeStep())
      names.insert(q.getColumn(0).getString());
    return names;
  };
  std::set<std::string> opened = index_names();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  EXPECT_EQ(index_names(),
            (std::set<std::string>{"idx_captured_at", "idx_item_type", "idx_status",
                                   "idx_identity_id", "idx_life_domains", "idx_people",
                                   "idx_locality", "idx_location_name", "idx_device_model"}));
  ASSERT_TRUE(complete_indexes(idx));
  EXPECT_EQ(index_names(), opened);
  EXPECT_GT(opened.size(), 9u);
}

// The index and its log hold captions, transcripts and places: the
// owner's alone.
TEST_F(RegistryIndexTest, IndexFilesAreTheOwnersAlone) {
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = db_path.string() + suffix;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
}

// The rebuild's progress, in order, with its texts; it never goes back.
TEST_F(RegistryIndexTest, RebuildProgressSteps) {
  auto idx = open_index();
  std::vector<std::pair<uint32_t, std::string>> reports;
  std::mutex mu;
  ASSERT_TRUE(build_full_index(idx, [&](uint32_t p, const std::string& m) {
    std::lock_guard l(mu);
    reports.emplace_back(p, m);
  }));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, 100u);
  EXPECT_TRUE(reports.back().second.starts_with("Indexed 6 items + ")) << reports.back().second;
  reports.pop_back();
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {0, "Preparing index..."},
      {2, "Scanning directories..."},
      {5, "Found 4 files to index"},
      {40, "Inserting into index..."},
      {70, "Indexing time entries..."},
      {77, "Indexing time entries... 1/3"},
      {85, "Indexing time entries... 2/3"},
      {93, "Indexing time entries... 3/3"},
      {93, "Swapping tables..."},
      {96, "Recreating indexes..."},
      {99, "Finalizing index..."},
      {99, "Indexing entities..."}};
  EXPECT_EQ(reports, expected);
}

// A key repeated inside one object of a time log keeps its last value, in
// the rebuild and in the single-file writer.
TEST_F(RegistryIndexTest, TimeLogRepeatedKeyKeepsTheLastValue) {
  fs::path data = vault / "Notes/parsed-time-logs/work/data.json";
  write_file(data, R"({"entries": [{"ts": 1, "client": "A", "ts": 7, "client": "B"}]})");
  auto idx = open_index();
  ASSERT_TRUE(build_full_index(idx, quiet()));
  EXPECT_EQ(scalar("SELECT captured_at FROM registry_items WHERE item_type='time_entry'"), 7);
  EXPECT_EQ(text("SELECT time_client FROM registry_items WHERE item_type='time_entry'"), "B");
  write_file(data, R"({"metadata": {"itemType": "x", "itemType": "breadcrumb"},)"
                   R"( "entries": [{"source": "S", "source": "T"}]})");
  auto n = index_time_log_file(idx, data);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(text("SELECT time_client FROM registry_items WHERE item_type='breadcrumb'"), "T");
}

// A data file is read whole before its rows change: one that stops reading
// part-way leaves the rows it had; the metadata may follow the entries; the
// top level's repeated key keeps its last value there too. Rows past a
// shorter file's last entry go, in a folder of any name.
TEST_F(RegistryIndexTest, TimeLogFileRowsChangeOnlyWhenTheWholeFileReads) {
  fs::path data = vault / "Notes/parsed-time-logs/breadcrumb-\u00e9t\u00e9/data.json";
  write_file(data, R"({"entries": [{"source": "Old"}], "entries": [{"source": "A"}, {"source": "B"}],)"
                   R"( "metadata": {"itemType": "breadcrumb"}})");
  auto idx = open_index();
  ASSERT_TRUE(index_time_log_file(idx, data));
  const char* const kSources =
      "SELECT group_concat(time_client, ',') FROM (SELECT time_client FROM registry_items "
      "WHERE item_type='breadcrumb' ORDER BY file_path)";
  EXPECT_EQ(text(kSources), "A,B");
  write_file(data, R"({"metadata": {"itemType": "breadcrumb"}, "entries": [{"source": "C"}, {"source")");
  auto refused = index_time_log_file(idx, data);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text(kSources), "A,B");
  fs::remove(data);
  EXPECT_TRUE(index_time_log_file(idx, data).error().display().starts_with("Failed to read "));
  EXPECT_EQ(text(kSources), "A,B");

  std::string many = R"({"metadata": {"itemType": "breadcrumb"}, "entries": [)";
  for (int i = 0; i < 12; ++i)
    many += fmt::format(R"({}{{"source": "S{}"}})", i == 0 ? "" : ",", i);
  write_file(data, many + "]}");
  ASSERT_TRUE(index_time_log_file(idx, data));
  write_file(data, R"({"metadata": {"itemType": "breadcrumb"}, "entries": [{"source": "S0"}, {"source": "Z"}]})");
  ASSERT_TRUE(index_time_log_file(idx, data));
  EXPECT_EQ(text(kSources), "S0,Z");
}

}  // namespace
}  // namespace qm::registry
