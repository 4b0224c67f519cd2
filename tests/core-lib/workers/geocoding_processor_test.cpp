// The geocoding worker's cells, cache and passes, with the daemon's own
// `geocode-batch` as the helper and a real registry index.

#include "workers/geocoding_processor.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "core-lib/workers/photo_note_fixture.hpp"
#include "registry/index.hpp"
#include "registry/slot.hpp"
#include "services/entities/knowledge_graph.hpp"
#include "support/test_env.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/note_lock.hpp"
#include "workers/note_update.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace geocoding_processor;

// Checks how photo coordinates become cells of a thousandth of a degree, how cells become lookups,
// and how a Geocoder pass carries the names into photo notes and a cache file. The first tests
// call the plain functions; the later ones write photo notes against an opened index and run
// passes with the daemon binary as helper, or with /bin/false to make it fail. A cell the helper
// could not name is cached, while a failed helper leaves the cache as it was, and several tests
// rest on that difference.
TEST(GeocodeCells, RoundHalvesAwayFromZeroAndSaturate) {
  // Degrees times 1000, rounded: 59329.32 gives 59329 and 18068.58 gives 18069.
  EXPECT_EQ(cache_key(cell_of(59.32932, 18.06858)), "59329,18069");
  // -33868.8 rounds to -33869; cutting off the fraction would give -33868 and a different cell.
  EXPECT_EQ(cell_of(-33.8688, 151.0).first, -33869);
  EXPECT_EQ(cell_of(0.0005, -0.0005), (CellKey{1, -1}));
  // Converting NaN or a value out of range to an integer is undefined in C++, so cell_of has to
  // settle these itself: NaN becomes 0 and too large a value the largest integer.
  EXPECT_EQ(cell_of(NAN, 1e300), (CellKey{0, INT64_MAX}));
  // The pair 0, 0 is refused as a whole. A single zero is fine, as the check of 0, 10 shows.
  EXPECT_FALSE(is_valid_coordinate(0, 0));
  EXPECT_FALSE(is_valid_coordinate(95, 10));
  EXPECT_TRUE(is_valid_coordinate(0, 10));
}

TEST(GeocodePlanning, AsksEachNewCellOnceAndCountsCachedOnes) {
  GeocodeCache cache;
  cache.entries["1000,2000"] = Place{"A", std::nullopt};
  // The first three points share the cell 59329,18069 and give one lookup. 1.0, 2.0 is the cached
  // cell 1000,2000, 10.0, 20.0 is new, and the last two are rejected as invalid.
  auto plan = plan_lookups({{59.3293, 18.0686},
                            {59.3291, 18.0689},
                            {59.3293, 18.0686},
                            {1.0, 2.0},
                            {10.0, 20.0},
                            {0, 0},
                            {NAN, 1}},
                           cache);
  // Lookups keep the order in which their cells first appeared.
  EXPECT_EQ(plan.to_look_up, (std::vector<CellKey>{{59329, 18069}, {10000, 20000}}));
  EXPECT_EQ(plan.cached, 1u);
  EXPECT_EQ(plan.rejected, 2u);
}

TEST(GeocodeKnownPlaces, TheNearestPlaceWhoseRadiusReachesThePhoto) {
  using known_places::KnownPlace;
  // About 111 m per thousandth of a degree of latitude.
  const std::vector<KnownPlace> places{{"Far home", 59.002, 18.0, 1000},
                                       {"Cabin", 59.001, 18.0, 500},
                                       {"Twin cabin", 59.001, 18.0, 500},
                                       {"Small", 59.0005, 18.0, 10}};
  // Small is nearest at about 55 m, but its radius of 10 m does not reach the photo. The cabins
  // are about 111 m away and Far home about 222 m, all within reach. Of the two equally near
  // cabins the first in the list wins.
  EXPECT_EQ(nearest_place(places, 59.0, 18.0)->name, "Cabin");
  EXPECT_EQ(nearest_place(places, 59.0, 18.0)->radius_meters, 500);
  EXPECT_EQ(nearest_place(places, 59.0, 18.02), std::nullopt);  // 1.1 km east: none reaches
  EXPECT_EQ(nearest_place({}, 59.0, 18.0), std::nullopt);
}

// Gives each test a registry folder with an open index and the inputs for a Geocoder. The tests
// fill in inputs before they build the Geocoder from it.
class GeocoderTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(registry());
    auto index = registry::open(registry(), root() / "index.sqlite");
    ASSERT_TRUE(index) << index.error().display();
    slot->index = *index;
    inputs.registry = slot;
    // A shared flag: while it is true a pass does no work, which the test of the held note uses at
    // its end.
    inputs.transcription_active = std::make_shared<std::atomic<bool>>(false);
  }
  fs::path registry() const { return root() / "Registry"; }
  // Writes a photo note that has coordinates but no place name yet, which makes it pending for a
  // pass. A lock text marks the note as held by a worker.
  fs::path photo(const std::string& name, double lat, double lon,
                 std::optional<std::string> lock = std::nullopt) {
    AssetFrontmatter fm;
    fm.source_file = "/photos/" + name + ".jpg";
    fm.latitude = lat;
    fm.longitude = lon;
    fm.lock = std::move(lock);
    return test::write_photo_note(registry(), name, fm, *slot->index);
  }
  AssetFrontmatter read(const fs::path& note) { return test::read_note(note); }

  std::shared_ptr<RegistrySlot> slot = std::make_shared<RegistrySlot>();
  worker_types::WorkerInputs inputs;
};

TEST_F(GeocoderTest, NamesPhotosThroughTheHelperAndCachesEveryCell) {
  auto stockholm = photo("a", 59.3293, 18.0686);
  auto ocean = photo("b", 0.5, -30.0);
  const fs::path cache_file = root() / "data" / "photokit" / "geocode-cache.json";
  Geocoder geocoder(QM_DAEMON_BIN, cache_file, inputs);
  auto counts = geocoder.pass();
  ASSERT_TRUE(counts);
  // Both cells are asked, but the ocean point gets no name, so one is resolved and one note
  // written.
  EXPECT_EQ(counts->asked, 2u);
  EXPECT_EQ(counts->resolved, 1u);
  EXPECT_EQ(counts->written, 1u);
  EXPECT_EQ(read(stockholm).locality, "Stockholm");
  EXPECT_EQ(read(stockholm).country, "Sweden");
  EXPECT_FALSE(read(ocean).locality);
  // An answer without a name is not a failure of the helper, so no waiting time builds up.
  EXPECT_EQ(geocoder.backoff().count(), 0);
  // The ocean cell is kept as unnameable and never asked again.
  auto cache = load_cache(cache_file);
  EXPECT_TRUE(cache.entries.contains("59329,18069"));
  ASSERT_TRUE(cache.entries.contains("500,-30000"));
  EXPECT_TRUE(is_unnameable(cache.entries["500,-30000"]));
  // An unnameable cell is stored as an empty object. Its key must be there, or the next pass would
  // ask for the cell again.
  EXPECT_NE(file_text::read_all(cache_file)->find(R"("500,-30000":{})"), std::string::npos);
  EXPECT_FALSE(geocoder.pass());  // nothing pending any more
}

// The person's own place notes name the photos inside their circle; a note
// that does not read is skipped and the others still count.
TEST_F(GeocoderTest, PlaceNotesOfTheKnowledgeGraphNamePhotosInsideTheirCircle) {
  const fs::path places = root() / "Notes/life/places";
  write_file(places / "home.md",
             "---\nname: Home\nlatitude: 59.3293\nlongitude: 18.0686\nradius_meters: 100\n---\n");
  write_file(places / "broken.md", "---\nname: [unclosed\n---\n");
  write_file(places / "nameless.md", "---\nname: ''\nlatitude: 1\nlongitude: 1\n---\n");
  // 0.0001 degrees of latitude is about 11 m, well inside the 100 m circle.
  auto home = photo("a", 59.3294, 18.0686);
  auto away = photo("b", 59.3393, 18.0686);  // a kilometre north
  inputs.notes_dir = root() / "Notes";
  inputs.load_places = knowledge_graph::load_places;
  Geocoder geocoder(QM_DAEMON_BIN, root() / "data" / "geocode-cache.json", inputs);
  ASSERT_TRUE(geocoder.pass());
  EXPECT_EQ(read(home).location_name, "Home");
  // Outside the circle the photo gets no location name and falls back to the helper's locality.
  EXPECT_FALSE(read(away).location_name);
  EXPECT_EQ(read(away).locality, "Stockholm");
}

TEST_F(GeocoderTest, AFailingHelperCachesNothingAndBacksOff) {
  photo("a", 59.3293, 18.0686);
  const fs::path cache_file = root() / "cache.json";
  Geocoder geocoder("/bin/false", cache_file, inputs);
  auto counts = geocoder.pass();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->unavailable, 1u);
  EXPECT_EQ(geocoder.backoff().count(), 60);
  // Had the failed cell been stored as unnameable, it would not be asked again once the helper
  // worked.
  EXPECT_TRUE(geocoder.cache().entries.empty());
  EXPECT_FALSE(fs::exists(cache_file));
  (void)geocoder.pass();
  // The second pass tries the helper at once, so pass() does not wait out the time itself; it
  // doubles it from 60 to 120 for the caller to read.
  EXPECT_EQ(geocoder.backoff().count(), 120);
}

TEST_F(GeocoderTest, ANoteHeldByAnotherWorkerIsLeftForALaterPass) {
  auto held = photo("a", 59.3293, 18.0686, note_lock::new_lock_text());
  const std::string before = *file_text::read_all(held);
  Geocoder geocoder(QM_DAEMON_BIN, root() / "cache.json", inputs);
  auto counts = geocoder.pass();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->written, 0u);
  // Compares the whole text, so even a rewrite with the same fields would fail.
  EXPECT_EQ(*file_text::read_all(held), before);
  // The photo is still without a name, so the empty result below comes from the flag and not from
  // a lack of work.
  inputs.transcription_active->store(true);
  Geocoder paused(QM_DAEMON_BIN, root() / "cache.json", inputs);
  EXPECT_FALSE(paused.pass());
}

TEST_F(GeocoderTest, AFrontMatterUpdateWaitsForTheNotesLockAndKeepsTheOtherWrite) {
  auto note = photo("a", 59.3293, 18.0686);
  // Declared outside the block that holds the lock. If a check in the block fails, the lock is
  // released first and the future's destructor, which waits for the task, can finish; the other
  // way round the two would wait on each other.
  std::future<Result<note_update::Outcome>> update;
  {
    auto held = note_edit::lock_note(note);
    update = std::async(std::launch::async, [&] {
      return note_update::update_front_matter(note,
                                              [](AssetFrontmatter& fm) { fm.locality = "X"; });
    });
    // Still waiting after 200 ms, because the update needs the lock held here.
    EXPECT_EQ(update.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Another writer of this process changes the note while it holds the lock.
    auto fm = read(note);
    fm.caption = "written meanwhile";
    auto text = *file_text::read_all(note);
    ASSERT_TRUE(atomic_write::write_file_atomic(note, *frontmatter::rewrite_asset_note(text, fm)));
  }
  auto outcome = update.get();
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, note_update::Outcome::Written);
  // Shows that the update reads the note after it gets the lock. With a copy read earlier it would
  // have written the old text back and lost the caption.
  EXPECT_EQ(read(note).caption, "written meanwhile");
  EXPECT_EQ(read(note).locality, "X");
}

TEST_F(GeocoderTest, AMissingOrBrokenCacheFileIsAnEmptyCache) {
  EXPECT_TRUE(load_cache(root() / "none.json").entries.empty());
  write_file("broken.json", "{\"entries\": [");
  EXPECT_TRUE(load_cache(root() / "broken.json").entries.empty());
  GeocodeCache cache;
  cache.entries["1,2"] = Place{std::nullopt, "Sweden"};
  ASSERT_TRUE(save_cache(root() / "c" / "cache.json", cache));
  // A missing locality is left out rather than written as null, and save_cache makes the folder
  // "c" itself.
  EXPECT_EQ(*file_text::read_all(root() / "c" / "cache.json"),
            R"({"entries":{"1,2":{"country":"Sweden"}}})");
}

}  // namespace
}  // namespace qm
