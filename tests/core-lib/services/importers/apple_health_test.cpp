// Health exports generated at test time (plain, in ZIPs of several
// compressions, truncated, without export.xml) read into days, day lines and
// 5-minute tables.

#include "services/importers/apple_health.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "models/app_config.hpp"
#include "services/importers/health_lines.hpp"
#include "services/importers/health_signals.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"
#include "utils/vault_paths.hpp"

namespace qm::apple_health {
namespace {
namespace fs = std::filesystem;
using health_day::HealthDay;

// Builds one self-closing Record element. The arguments go in unescaped, so they must not hold
// quotes, ampersands or angle brackets.
std::string record(const std::string& type, const std::string& start, const std::string& end,
                   const std::string& value, const std::string& unit = "count",
                   const std::string& source = "Phone") {
  return "<Record type=\"" + type + "\" sourceName=\"" + source + "\" unit=\"" + unit +
         "\" startDate=\"" + start + "\" endDate=\"" + end + "\" value=\"" + value + "\"/>\n";
}

// An export with two devices on one slot, sleep across midnight, units, a
// workout with a route, and many filler days of heart rate.
std::string export_xml(int filler_days) {
  // The main day, 2024-01-15, comes first and the filler days of 2023 after it, so an export cut
  // short still holds the main day and loses filler.
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE HealthData [\n<!ELEMENT HealthData "
      "ANY>\n]>\n<HealthData locale=\"en_SE\">\n";
  const std::string steps = "HKQuantityTypeIdentifierStepCount";
  // Ten minutes that start and end in the middle of 5-minute slots: 2.5 minutes fall in 10:00, 5
  // in 10:05 and 2.5 in 10:10, so the 100 steps split into 25, 50 and 25.
  x += record(steps, "2024-01-15 10:02:30 +0000", "2024-01-15 10:12:30 +0000", "100");
  // Watch and Phone count the same five minutes. The reader has to keep 300 and drop 280; adding
  // them would give 580.
  x += record(steps, "2024-01-15 11:00:00 +0000", "2024-01-15 11:05:00 +0000", "300", "count",
              "Watch");
  x += record(steps, "2024-01-15 11:00:00 +0000", "2024-01-15 11:05:00 +0000", "280");
  x += record("HKQuantityTypeIdentifierDistanceWalkingRunning", "2024-01-15 11:00:00 +0000",
              "2024-01-15 11:05:00 +0000", "2", "km");
  // Logged in grams, while the day keeps caffeine in milligrams: 0.1 g becomes 100.
  x += record("HKQuantityTypeIdentifierDietaryCaffeine", "2024-01-15 09:00:00 +0000",
              "2024-01-15 09:00:00 +0000", "0.1", "g");
  // This reading touches four slots, 10:00 to 10:15. The next one, 80 at 10:05, shares a slot with
  // it, which makes that slot's mean 70 and its maximum 80.
  x += record("HKQuantityTypeIdentifierHeartRate", "2024-01-15 10:04:00 +0000",
              "2024-01-15 10:16:00 +0000", "60", "count/min");
  x += record("HKQuantityTypeIdentifierHeartRate", "2024-01-15 10:05:00 +0000",
              "2024-01-15 10:05:00 +0000", "80", "count/min");
  x += record("HKQuantityTypeIdentifierRestingHeartRate", "2024-01-15 07:00:00 +0000",
              "2024-01-15 07:00:00 +0000", "58", "count/min");
  const std::string sleep = "HKCategoryTypeIdentifierSleepAnalysis";
  // The two asleep records overlap from 00:30 to 01:00 and come from different devices, so they
  // merge into one span, 23:00 to 06:00. The InBed record is wider on both sides and must not
  // stretch it.
  x += record(sleep, "2024-01-15 23:00:00 +0000", "2024-01-16 01:00:00 +0000",
              "HKCategoryValueSleepAnalysisAsleepCore", "", "Watch");
  x += record(sleep, "2024-01-16 00:30:00 +0000", "2024-01-16 06:00:00 +0000",
              "HKCategoryValueSleepAnalysisAsleepUnspecified", "", "Ring");
  x += record(sleep, "2024-01-15 22:00:00 +0000", "2024-01-16 07:00:00 +0000",
              "HKCategoryValueSleepAnalysisInBed");
  // The distance and energy are child elements of the workout, and the route is only a path to a
  // GPX file beside the export, so a test that wants coordinates must write that file as well.
  x += "<Workout workoutActivityType=\"HKWorkoutActivityTypeRunning\" duration=\"30\" "
       "startDate=\"2024-01-15 18:00:00 +0000\" endDate=\"2024-01-15 18:30:00 +0000\">\n"
       "<WorkoutStatistics type=\"HKQuantityTypeIdentifierDistanceWalkingRunning\" sum=\"5.2\" "
       "unit=\"km\"/>\n<WorkoutStatistics type=\"HKQuantityTypeIdentifierActiveEnergyBurned\" "
       "sum=\"350.4\" unit=\"kcal\"/>\n"
       "<WorkoutRoute><FileReference path=\"/workout-routes/route_1.gpx\"/></WorkoutRoute>\n"
       "</Workout>\n";
  for (int d = 0; d < filler_days; ++d) {
    // 28 days to a month keeps each date valid, February included: d = 27 is 2023-01-28 and d = 28
    // is 2023-02-01. Sixty days end at 2023-03-04; from 336 on, the month would pass 12.
    const auto day = fmt::format("2023-{:02}-{:02}", 1 + d / 28, 1 + d % 28);
    for (int h = 0; h < 24; ++h)
      x += record("HKQuantityTypeIdentifierHeartRate", fmt::format("{} {:02}:00:00 +0100", day, h),
                  fmt::format("{} {:02}:00:00 +0100", day, h), "70", "count/min");
  }
  return x + "</HealthData>\n";
}

// Two track points with their attributes in opposite order, lon first and then lat first, so a
// reader that relied on the order would swap the coordinates of one of them.
constexpr const char* kGpx =
    "<gpx><trk><trkseg><trkpt lon=\"18.0686\" lat=\"59.3293\"><ele>1</ele></trkpt>"
    "<trkpt lat=\"59.3300\" lon=\"18.0700\"></trkpt></trkseg></trk></gpx>";

// Gives each test a temporary vault with a configuration, and builds the export archives by
// running outside programs: zip, python3 and, for Zstandard, zstd.
class AppleHealthTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    test::write_vault_config(root() / "vault");
  }
  // The configuration cache outlives the test's folder: the next test
  // starts without this one's record.
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }

  // A ZIP of the export folder with `zip` and its options.
  fs::path make_zip(const std::string& name, const std::vector<std::string>& options,
                    const std::string& xml_name = "export.xml") {
    const fs::path folder = root() / ("src-" + name) / "apple_health_export";
    write_file(folder / xml_name, export_xml(60));
    write_file(folder / "workout-routes" / "route_1.gpx", kGpx);
    const fs::path zip = root() / (name + ".zip");
    process::RunOptions run_options;
    // Running in the parent folder makes the entry names start with "apple_health_export/" rather
    // than with the temporary folder's full path.
    run_options.working_dir = folder.parent_path();
    // Info-ZIP writes deflate, bzip2 or stored entries; Python's zipfile LZMA
    // ones; XZ (method 95) and Zstandard (93) entries are laid out by hand,
    // their data from Python's lzma and the zstd program.
    const bool lzma = options == std::vector<std::string>{"lzma"};
    const bool by_hand = options == std::vector<std::string>{"xz"} ||
                         options == std::vector<std::string>{"zstd"};
    // These are the arguments for zip; the two Python cases below replace them entirely.
    std::vector<std::string> args{"-q", "-r"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {zip.string(), "apple_health_export"});
    if (lzma)
      args = {"-c",
              "import os, sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_LZMA) as z:\n"
              "  for d, _, fs in os.walk('apple_health_export'):\n"
              "    for f in fs: z.write(os.path.join(d, f))\n",
              zip.string()};
    // Each entry's offset is taken before its local header is written, because the central
    // directory has to point at that header. The checksum and the second size describe the
    // uncompressed data. In the script, argv[1] is the archive and argv[2] the option that picks
    // the method.
    if (by_hand)
      args = {"-c",
              "import os, sys, zlib, struct, lzma, subprocess\n"
              "method = 95 if sys.argv[2] == 'xz' else 93\n"
              "out = open(sys.argv[1], 'wb'); central = b''; count = 0\n"
              "for d, _, names in os.walk('apple_health_export'):\n"
              "  for n in names:\n"
              "    p = os.path.join(d, n); data = open(p, 'rb').read()\n"
              "    comp = lzma.compress(data, format=lzma.FORMAT_XZ) if method == 95 else "
              "subprocess.run(['zstd', '-q', '-c'], input=data, capture_output=True, check=True).stdout\n"
              "    crc = zlib.crc32(data); name = p.encode(); at = out.tell()\n"
              "    out.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, 0, method, 0, 0x21, crc, len(comp), "
              "len(data), len(name), 0) + name + comp)\n"
              "    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 63, 63, 0, method, 0, 0x21, crc, "
              "len(comp), len(data), len(name), 0, 0, 0, 0, 0, at) + name\n"
              "    count += 1\n"
              "start = out.tell(); out.write(central)\n"
              "out.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), start, 0))\n",
              zip.string(), options.front()};
    auto run = process::run(lzma || by_hand ? "python3" : "zip", args, run_options);
    // A failed run is reported but the path is still returned, so a missing program shows up here
    // first and then again in the caller's checks.
    EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_text : "");
    return zip;
  }

  importers::Folders folders() const {
    return {root() / "vault" / "Registry", root() / "vault" / "Notes"};
  }
};

// Reads a plain export.xml with no filler and follows each record of export_xml into the day, then
// into its text lines and its 5-minute table.
TEST_F(AppleHealthTest, TheReaderReconcilesDevicesSpreadsAmountsAndMergesSleep) {
  const fs::path xml = write_file("plain/export.xml", export_xml(0));
  // The route file lies in the folder beside export.xml, at the path the workout's FileReference
  // names.
  write_file("plain/workout-routes/route_1.gpx", kGpx);
  auto days = parse_export(xml);
  ASSERT_TRUE(days) << days.error().display();
  // The sleep runs into 2024-01-16 but stays with the day it began on, so no second day appears.
  ASSERT_EQ(days->size(), 1u);
  const HealthDay& day = days->front();
  EXPECT_EQ(day.date, "2024-01-15");
  EXPECT_EQ(day.tz, "+0000");
  EXPECT_EQ(day.resting_hr, 58);
  const auto& steps = day.sums.at("steps");
  // Slots are keyed by minutes since midnight: 600 is 10:00 and 660 is 11:00.
  EXPECT_DOUBLE_EQ(steps.at(600), 25);
  EXPECT_DOUBLE_EQ(steps.at(605), 50);
  EXPECT_DOUBLE_EQ(steps.at(610), 25);
  EXPECT_DOUBLE_EQ(steps.at(660), 300);  // the larger device, not the sum
  EXPECT_DOUBLE_EQ(day.sums.at("walk_m").at(660), 2000);
  const auto& hr = day.levels.at("hr");
  EXPECT_EQ(hr.size(), 4u);
  // The pair is mean and maximum: readings of 60 and 80 give 70 and 80.
  EXPECT_EQ(hr.at(605), (std::pair{70.0, 80.0}));
  std::vector<std::string> kinds;
  for (const auto& s : day.spans)
    kinds.push_back(s.kind);
  // Spans come in order of their start, 09:00, 18:00 and 23:00, not in the order of the file's
  // records, where sleep precedes the workout.
  EXPECT_EQ(kinds, (std::vector<std::string>{"caffeine", "workout", "asleep"}));
  EXPECT_EQ(day.spans[0].value, 100);
  EXPECT_EQ(day.spans[1].distance_m, 5200);
  // The export's 350.4 kcal is kept as a whole number.
  EXPECT_EQ(day.spans[1].kcal, 350);
  EXPECT_EQ(day.spans[1].type, "Running");
  EXPECT_EQ(day.spans[1].route_start, (std::array{59.3293, 18.0686}));
  EXPECT_EQ(day.spans[1].route_end, (std::array{59.33, 18.07}));
  EXPECT_EQ(day.spans[2].start, "2024-01-15T23:00:00+00:00");
  EXPECT_EQ(day.spans[2].end, "2024-01-16T06:00:00+00:00");

  auto lines = health_lines::day_lines(day);
  std::vector<std::string> texts;
  for (const auto& l : lines)
    texts.push_back(l.text);
  // The 400 steps are 100 plus the Watch's 300. A closing time is the end of its slot: the last
  // steps are in the 11:00 slot, hence 11:05, and the last heart reading is in 10:15, hence 10:20.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Day: 400 steps, 2.00 km on foot, resting heart rate 58 bpm; first steps "
                       "around 10:00, last around 11:05; heart readings 10:00-10:20",
                       "Caffeine logged: 100 mg",
                       "Running: 18:00-18:30 (30min, 5.20 km, 350kcal), route from "
                       "59.3293,18.0686 to 59.3300,18.0700",
                       "Asleep: 23:00-06:00 (7.0h)"}));
  const std::string table = health_signals::signals_table(day);
  EXPECT_NE(table.find("| time | steps | on foot m | heart bpm |\n|---|---|---|---|\n"),
            std::string::npos)
      << table;
  // The middle slot of the spread steps: 50 steps, an empty cell because no distance was recorded
  // then, and the heart rate as mean/maximum.
  EXPECT_NE(table.find("| 10:05 | 50 |  | 70/80 |\n"), std::string::npos) << table;
}

// Imports the same export through each compression under one source id, comparing the stored
// entries with those of the first round, then feeds in damaged, incomplete and missing exports.
TEST_F(AppleHealthTest, ArchivesOfEachCompressionImportTheSameAndDamageKeepsWhatCameBefore) {
  std::optional<std::string> first;
  for (const auto& [name, options] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"deflate", {}}, {"stored", {"-0"}}, {"bzip2", {"-Z", "bzip2"}}, {"lzma", {"lzma"}},
           {"xz", {"xz"}}, {"zstd", {"zstd"}}}) {
    SCOPED_TRACE(name);
    BreadcrumbSource source{"health",
                            "me",
                            "",
                            true,
                            BreadcrumbAppleHealthExport{make_zip(name, options).string()},
                            "Health",
                            std::nullopt};
    auto count = importers::run_importer(source, folders());
    ASSERT_TRUE(count) << count.error().display();
    // Sixty filler days and the main day make 61, so one line for each day already passes 60. The
    // count belongs to this round's import, while the entries compared below could also hold what
    // an earlier round stored.
    EXPECT_GT(*count, 60u);
    const std::string data = test::read_file(importers::data_file(folders().notes_dir, "health"));
    auto parsed = codec::from_json<breadcrumb_records::DataJson>(data);
    ASSERT_TRUE(parsed);
    std::string entries = codec::to_json(parsed->entries);
    if (!first) first = entries;
    EXPECT_EQ(entries, *first);
  }
  const fs::path notes = folders().registry_dir / *vault_paths::get_current_identity_folder() /
                         "breadcrumbs" / "health";
  const std::string note = test::read_file(notes / "2024-01-15.md");
  EXPECT_NE(note.find("route from 59.3293,18.0686"), std::string::npos) << note;
  EXPECT_NE(note.find("\n## Every 5 minutes\n"), std::string::npos) << note;

  // A truncated archive keeps the days read before the damage.
  const fs::path whole = root() / "deflate.zip";
  std::string bytes = test::read_file(whole);
  const fs::path cut = write_file("cut.zip", bytes.substr(0, bytes.size() / 2));
  auto some = parse_export(cut);
  // Where the cut falls in the compressed data decides the outcome, so both are accepted: fewer
  // days than the full 61, or an error that says the reading failed.
  if (some) {
    EXPECT_LT(some->size(), 61u);
  } else {
    EXPECT_TRUE(some.error().message().starts_with("Failed to")) << some.error().message();
  }
  // The first 40000 characters end among the filler records: the main day is complete, and only
  // some of the 60 filler days follow.
  const fs::path plain = write_file("cut/export.xml", export_xml(60).substr(0, 40000));
  auto partial = parse_export(plain);
  ASSERT_TRUE(partial);
  EXPECT_GE(partial->size(), 1u);
  EXPECT_LT(partial->size(), 61u);

  // The archive itself is sound and holds an XML file, but not under the name the reader looks
  // for.
  auto none = parse_export(make_zip("cda", {}, "export_cda.xml"));
  EXPECT_EQ(none.error().message(), "export.xml not found in zip archive");
  BreadcrumbSource missing{
      "h2", "me",        "", true, BreadcrumbAppleHealthExport{(root() / "nope.zip").string()},
      "H",  std::nullopt};
  EXPECT_EQ(importers::run_importer(missing, folders()).error().message(),
            "Apple Health export not found: " + (root() / "nope.zip").string());
}

// Builds a day by hand, without an export, to check how spans and heart rates turn into lines.
TEST_F(AppleHealthTest, DayLinesOfEventsSleepAndRaisedHeartRate) {
  HealthDay day;
  day.date = "2024-03-10";
  day.tz = "+0100";
  auto span = [](std::string kind, std::string start, std::string end) {
    health_day::Span s;
    s.kind = std::move(kind);
    s.start = std::move(start);
    s.end = std::move(end);
    return s;
  };
  // The 20-minute gap between the first two spans is bridged into one sleep, and its length runs
  // from start to end: 23:00 to 06:30 is 7.5 hours, gap included. The afternoon span is far enough
  // away to be a nap.
  day.spans.push_back(span("asleep", "2024-03-09T23:00:00+01:00", "2024-03-10T02:00:00+01:00"));
  day.spans.push_back(span("asleep", "2024-03-10T02:20:00+01:00", "2024-03-10T06:30:00+01:00"));
  day.spans.push_back(span("asleep", "2024-03-10T13:00:00+01:00", "2024-03-10T15:00:00+01:00"));
  auto mood = span("mood", "2024-03-10T12:00:00+01:00", "");
  mood.valence = -0.2;
  mood.labels = {"tired"};
  day.spans.push_back(mood);
  auto workout = span("workout", "2024-03-10T17:00:00+01:00", "2024-03-10T17:30:00+01:00");
  // A type of blanks only counts as no type, so the line falls back to "Workout".
  workout.type = "  ";
  day.spans.push_back(workout);
  day.levels["hr"][17 * 60 + 10] = {120, 130};  // inside the workout
  // The same values as at 17:10, but outside the workout, so only this slot becomes a "Heart rate
  // up" line. The Day line still covers both, from 17:10 to 20:05.
  day.levels["hr"][20 * 60] = {120, 130};
  std::vector<std::string> texts;
  for (const auto& l : health_lines::day_lines(day))
    texts.push_back(l.source_detail + " | " + l.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "Sleep | Asleep: 23:00-06:30 (7.5h)", "Day | Day: heart readings 17:10-20:05",
                "State of Mind | Feeling: unpleasant (tired)", "Nap | Nap: 13:00-15:00 (2.0h)",
                "Workout | Workout: 17:00-17:30 (30min)",
                "Heart rate up | Heart rate up while not moving: 20:00-20:05 (up to 130 bpm)"}));
  EXPECT_EQ(health_lines::group_thousands(12345), "12,345");
  EXPECT_EQ(health_lines::group_thousands(-1234567), "-1,234,567");
  // A date that cannot be read gives no lines and an empty table, although the spans and levels
  // are still there.
  day.date = "not a date";
  EXPECT_TRUE(health_lines::day_lines(day).empty());
  EXPECT_EQ(health_signals::signals_table(day), "");
}

}  // namespace
}  // namespace qm::apple_health
