// Films rendered for real with the machine's ffmpeg, tiny (160x288 at 10
// fps) so they stay quick, and the renderer's rules as tables of cases.

#include "services/films/film_render.hpp"

#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "support/test_env.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/process.hpp"

namespace qm::film_render {
namespace {

namespace fs = std::filesystem;
using film_records::Edl;
using ::testing::HasSubstr;

// Falls back to the bare program name, so a machine without ffmpeg fails where it is first run,
// with that error shown.
std::string ffmpeg_path() {
  auto found = ffmpeg::find_ffmpeg();
  return found ? *found : "ffmpeg";
}

// Runs the machine's ffmpeg (or another program) to make a test input.
void make(const std::string& program, const std::vector<std::string>& args) {
  // The ASSERTs end this helper but not the test that called it, which runs on with the failure
  // recorded.
  auto run = process::run(program, args);
  ASSERT_TRUE(run) << run.error().display();
  ASSERT_TRUE(run->status.success()) << run->stderr_text;
}

void make_media(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  make(ffmpeg_path(), all);
}

// The stream list and the filters' summaries go to stderr, which is why that text is returned. The
// exit status is ignored on purpose: with an input and no output ffmpeg ends with an error after
// printing what is wanted here.
std::string ffmpeg_report(const fs::path& file, const std::vector<std::string>& filter_args = {}) {
  std::vector<std::string> args = {"-hide_banner", "-i", file.string()};
  args.insert(args.end(), filter_args.begin(), filter_args.end());
  auto run = process::run(ffmpeg_path(), args);
  return run ? run->stderr_text : std::string();
}

// Photo ids of the test: a map to files, as the registry would give them.
class MapSource : public MediaSource {
 public:
  // The transparent comparison lets find() take a string_view without building a string first.
  std::map<std::string, fs::path, std::less<>> files;
  // The folder is ignored because the files exist already. The text of the error is repeated in
  // the warning about a skipped shot, so changing it breaks an expected string below.
  Result<fs::path> photo_file(std::string_view id, const fs::path&) const override {
    auto it = files.find(id);
    if (it == files.end()) return fail("no photo {}", id);
    return it->second;
  }
  Result<fs::path> clip_file(std::string_view id, const fs::path& folder) const override {
    return photo_file(id, folder);
  }
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After bad JSON the
// test goes on with an empty list and its failure is already recorded.
Edl edit_list(std::string_view json) {
  auto edl = codec::from_json<Edl>(json);
  EXPECT_TRUE(edl) << edl.error().display();
  return edl ? *edl : Edl{};
}

class FilmRenderTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // Links in the temporary path are resolved up front, so that expected paths compare equal to
    // resolved ones. The weak form is needed to accept path parts that do not exist yet.
    vault = fs::weakly_canonical(root()) / "vault";
    fs::create_directories(vault / "Media/x");
  }

  // Sets up a job by hand for tests that call single steps instead of render(). The job keeps
  // pointers to the edit list and to `sources`, so the list passed in must be a variable that
  // outlives the job. The size and rate come from here, not from the edit list.
  FilmJob job_for(const Edl& edl) {
    FilmJob job;
    job.work = vault / ".tmp/work";
    fs::create_directories(job.work);
    job.vault_root = vault;
    job.edl = &edl;
    job.ffmpeg = ffmpeg_path();
    job.sources = &sources;
    job.width = 160;
    job.height = 288;
    job.fps = 10;
    job.fonts_dir = RenderOptions{}.fonts_dir;
    return job;
  }

  fs::path vault;
  MapSource sources;
};

// ---- a whole film ------------------------------------------------------------------------

TEST_F(FilmRenderTest, RendersStillsClipCardAndMusicIntoMasterChatCopyAndPoster) {
  make_media({"-f", "lavfi", "-i", "testsrc=s=320x240:d=1", "-frames:v", "1",
              (vault / "Media/x/beach.jpg").string()});
  make_media({"-f", "lavfi", "-i", "testsrc2=s=200x300:d=1", "-frames:v", "1",
              (vault / "Media/x/tall.png").string()});
  make("heif-enc", {"-q", "50", "-o", (vault / "Media/x/garden.heic").string(),
                    (vault / "Media/x/tall.png").string()});
  // Three seconds with a tone: the shot below starts at 0.5 and lasts 2 seconds, so it fits, and
  // the clip needs a sound track because the shot asks for its sound.
  make_media({"-f", "lavfi", "-i", "testsrc=s=240x160:r=10:d=3", "-f", "lavfi", "-i",
              "sine=f=330:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
              "-shortest", (vault / "Media/x/walk.mp4").string()});
  make_media({"-f", "lavfi", "-i", "sine=f=220:d=12", "-af", "volume=0.3",
              (vault / "Media/x/music.wav").string()});
  sources.files["AB12/L0/001"] = vault / "Media/x/beach.jpg";

  // The five shots cover a file, a HEIC still, a clip with sound, a photo id and a card, with a
  // dissolve and several motions among them. The music of 12 seconds is longer than the film.
  const Edl edl = edit_list(R"({"out": "Media/studios/memories/trip/c1.mp4",
    "width": 160, "height": 288, "fps": 10, "style": "cut",
    "music": "Media/x/music.wav", "end_line": "See you soon",
    "shots": [
      {"file": "Media/x/beach.jpg", "seconds": 2.5, "caption": "The first evening", "tag": "SAT 14:37"},
      {"file": "Media/x/garden.heic", "seconds": 2.5, "motion": "pan-left", "transition": "dissolve"},
      {"clip": "Media/x/walk.mp4", "seconds": 2, "sound": true, "from": 0.5},
      {"photo": "AB12/L0/001", "seconds": 1.5, "motion": "pull"},
      {"card": {"title": "Three days", "lines": ["by the sea"]}, "seconds": 2, "background": "FFFFFF"}
    ]})");
  auto report = render(vault, edl, ffmpeg_path(), sources);
  ASSERT_TRUE(report) << report.error().display();

  EXPECT_EQ(report->master, "Media/studios/memories/trip/c1.mp4");
  EXPECT_EQ(report->chat, "Media/studios/memories/trip/c1-chat.mp4");
  EXPECT_EQ(report->poster, "Media/studios/memories/trip/c1.jpg");
  EXPECT_EQ(report->shots_rendered, 5u);
  EXPECT_EQ(report->shots_skipped, 0u);
  EXPECT_EQ(report->encoder, "libx264");
  EXPECT_GT(report->master_bytes, 0u);
  EXPECT_GT(report->chat_bytes, 0u);
  EXPECT_GT(report->poster_bytes, 0u);
  EXPECT_GT(report->ffmpeg_seconds, 0);
  // 25 + 25 + 20 + 15 + 20 frames: the dissolve overlaps the shot before it.
  EXPECT_NEAR(report->seconds, 10.5, 0.15);
  EXPECT_THAT(report->warnings, ::testing::IsEmpty());

  const fs::path master = vault / report->master;
  const auto probe = probe_media(ffmpeg_path(), master);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->width, 160u);
  EXPECT_EQ(probe->height, 288u);
  EXPECT_THAT(probe->video_line, HasSubstr("h264"));
  EXPECT_TRUE(probe->has_audio);
  // The kinds are read from the first bytes, so a file with the right name but other contents
  // would fail.
  EXPECT_EQ(sniff_kind(vault / report->poster), "jpg");
  EXPECT_EQ(sniff_kind(vault / report->chat), "mp4");

  // The sound sits near the loudness target.
  const std::string loudness = ffmpeg_report(master, {"-af", "ebur128", "-f", "null", "-"});
  // ebur128 may print running values before its summary, and the last "I:" is the integrated
  // loudness of the whole film. The number is read from right after it, and stod stops at the
  // unit.
  const auto at = loudness.rfind("I:");
  ASSERT_NE(at, std::string::npos) << loudness;
  EXPECT_NEAR(std::stod(loudness.substr(at + 2)), -17.0, 2.0);

  // The work folder is gone; nothing but the three files was written.
  EXPECT_TRUE(fs::is_empty(vault / ".tmp"));
}

// Draws the line between problems that drop a shot and those that end the render. One good shot is
// enough for a film, and the warnings use the shot's place in the edit list, starting at 1.
TEST_F(FilmRenderTest, SkippedShotsAreCountedAndAFailedStepKeepsTheWorkFiles) {
  const Edl edl = edit_list(R"({"out": "Media/x/c2.mp4", "width": 160, "height": 288, "fps": 10,
    "shots": [{"card": {"title": "Hello"}}, {"photo": "missing"}, {"card": {}, "photo": "x"}]})");
  auto report = render(vault, edl, ffmpeg_path(), sources);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->shots_rendered, 1u);
  EXPECT_EQ(report->shots_skipped, 2u);
  EXPECT_THAT(report->warnings,
              ::testing::ElementsAre(
                  "shot 2: photo missing could not be read (no photo missing); skipped",
                  "shot 3: needs exactly one of photo, file, clip or card; skipped"));

  // Music that ffmpeg cannot read ends the render; the work folder stays.
  std::ofstream(vault / "broken.wav") << "not a sound";
  // The shot itself is fine, so the failure comes from the music. No master may appear at the
  // output path, and the work folder has to stay for a look at what went wrong.
  const Edl broken = edit_list(R"({"out": "Media/x/c3.mp4", "width": 160, "height": 288,
    "fps": 10, "music": "broken.wav", "shots": [{"card": {"title": "Hello"}}]})");
  auto failed = render(vault, broken, ffmpeg_path(), sources);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("could not read the music "));
  EXPECT_THAT(failed.error().message(), HasSubstr("(work files kept in "));
  EXPECT_FALSE(fs::exists(vault / "Media/x/c3.mp4"));
  EXPECT_FALSE(fs::is_empty(vault / ".tmp"));
}

// ---- checks before any shot ----------------------------------------------------------------

TEST_F(FilmRenderTest, EditListChecksAndTheOutputGuard) {
  // A film called IMG_1.mp4 would put its poster at IMG_1.jpg, which is taken by a file of someone
  // else. The guard must therefore look at the names derived from `out` too.
  std::ofstream(vault / "Media/x/IMG_1.jpg") << "the photo";
  fs::create_directories(root() / "elsewhere");
  // The link lies inside the vault but leads outside, so a check on the text of the path alone
  // would let it through.
  fs::create_directory_symlink(root() / "elsewhere", vault / "Media/link");
  struct Case {
    std::string json;
    std::string error;
  };
  const std::string card = R"("shots": [{"card": {}}])";
  // A width of 1081 is reported as 1081x1920 and a height of 4098 as 1080x4098, which also pins
  // the default size. The shared card is a valid shot, so the errors come from the field under
  // test.
  const std::vector<Case> cases = {
      {R"({"out": "a.mp4", "width": 1081, )" + card + "}",
       "width and height must be even numbers from 64 to 4096 (got 1081x1920)"},
      {R"({"out": "a.mp4", "height": 4098, )" + card + "}",
       "width and height must be even numbers from 64 to 4096 (got 1080x4098)"},
      {R"({"out": "a.mp4", "fps": 61, )" + card + "}", "fps must be 1 to 60 (got 61)"},
      {R"({"out": "a.mp4", "shots": []})", "the edit list has no shots"},
      {R"({"out": "  ", )" + card + "}",
       "`out` is empty: name the master's path, e.g. Media/studios/memories/<brief>/c1.mp4"},
      {R"({"out": "Media/x/c1.mov", )" + card + "}", "`out` must be an .mp4 file (got Media/x/c1.mov)"},
      {R"({"out": "../c1.mp4", )" + card + "}", "`../c1.mp4` climbs out of the vault"},
      {R"({"out": "Media/link/c1.mp4", )" + card + "}", "`Media/link/c1.mp4` climbs out of the vault"},
      {R"({"out": "/tmp/c1.mp4", )" + card + "}", "`/tmp/c1.mp4` is outside the vault"},
      {R"({"out": "Media/x/IMG_1.mp4", )" + card + "}",
       "`Media/x/IMG_1.jpg` is there already and is not this film's; name the master differently"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto report = render(vault, edit_list(cases[i].json), ffmpeg_path(), sources);
    ASSERT_FALSE(report) << i;
    EXPECT_THAT(report.error().message(), ::testing::StartsWith(cases[i].error)) << i;
  }
  // A refusal must come before anything is written: the folder behind the link is still empty, and
  // the photo keeps its text.
  EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
  std::string photo;
  std::getline(std::ifstream(vault / "Media/x/IMG_1.jpg"), photo);
  EXPECT_EQ(photo, "the photo");
}

TEST_F(FilmRenderTest, PathGuard) {
  fs::create_directories(root() / "elsewhere");
  fs::create_directory_symlink(root() / "elsewhere", vault / "out");
  struct Case {
    std::string text;
    PathUse use;
    std::optional<fs::path> path;  // none: refused
  };
  // Relative paths must stay in the vault for both uses, but an inner ".." is fine if the result
  // is still inside. Absolute paths outside may be read, as for a system font, but not written.
  // "C:/x.jpg" counts as relative here, since it has no leading slash.
  const std::vector<Case> cases = {
      {"Media/a.jpg", PathUse::Read, vault / "Media/a.jpg"},
      {" Media/a.jpg ", PathUse::Write, vault / "Media/a.jpg"},
      {"Media/../b.jpg", PathUse::Read, vault / "b.jpg"},
      {"../x.jpg", PathUse::Read, std::nullopt},
      {"Media/../../x.jpg", PathUse::Write, std::nullopt},
      {"out/x.jpg", PathUse::Read, std::nullopt},
      {"/usr/share/x.ttf", PathUse::Read, fs::path("/usr/share/x.ttf")},
      {"/usr/share/x.mp4", PathUse::Write, std::nullopt},
      {(vault / "Media/c.mp4").string(), PathUse::Write, vault / "Media/c.mp4"},
      {(vault / "out/c.mp4").string(), PathUse::Write, std::nullopt},
      {"C:/x.jpg", PathUse::Read, vault / "C:/x.jpg"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto path = resolve_in_vault(vault, cases[i].text, cases[i].use);
    if (cases[i].path) {
      ASSERT_TRUE(path) << i << ": " << path.error().display();
      EXPECT_EQ(*path, *cases[i].path) << i;
    } else {
      EXPECT_FALSE(path) << i;
    }
  }
  EXPECT_EQ(resolve_in_vault(vault, "../x.jpg").error().message(),
            "`../x.jpg` climbs out of the vault");
}

// ---- shot preparation ------------------------------------------------------------------------

TEST_F(FilmRenderTest, ShotWarningsAndDefaults) {
  // Most entries break one rule and the list mixes faults that are corrected with faults that drop
  // the shot. Shots 1, 2, 5 and 7 survive.
  const Edl edl = edit_list(R"({"out": "a.mp4", "shots": [
    {"card": {"title": "A"}, "seconds": 0.2},
    {"card": {"title": "B"}, "seconds": 75, "motion": "zoom", "transition": "wipe"},
    {"card": {}, "photo": "x"},
    {},
    {"card": {"title": "one two three four five six seven eight nine ten"}, "seconds": 3},
    {"card": {}, "background": "#12345"},
    {"card": {}, "background": "1D1B19", "transition": "dissolve", "seconds": 0.7},
    {"file": "../x.jpg"},
    {"file": "Media/nothing.jpg"},
    {"clip": "Media/a/b.mov"}
  ]})");
  FilmJob job = job_for(edl);
  // The frame counts below rest on this rate: 0.5 s gives 15 frames, 60 s gives 1800 and 0.7 s
  // gives 21.
  job.fps = 30;
  auto shots = prepare_shots(job);
  ASSERT_TRUE(shots) << shots.error().display();
  // The order is part of the check. The warning for shot 7 comes last because dissolves are judged
  // after the pass over all shots. Corrections also build on each other: shot 1 is first raised to
  // 0.5 s and then found short for its one word.
  EXPECT_THAT(
      job.warnings,
      ::testing::ElementsAre(
          "shot 1: 0.2 s is too short; shown for 0.5 s",
          "shot 1: the card has 1 word and needs 0.8 s on screen; the shot is 0.5 s",
          "shot 2: 75 s is long for one shot; shown for 60 s",
          "shot 2: motion `zoom` is not push, pull, pan-left, pan-right or none; pushed",
          "shot 2: transition `wipe` is not cut or dissolve; cut",
          "shot 3: needs exactly one of photo, file, clip or card; skipped",
          "shot 4: needs exactly one of photo, file, clip or card; skipped",
          "shot 5: the card has 10 words and needs 3.5 s on screen; the shot is 3.0 s",
          "shot 6: background `#12345` is not #rrggbb; skipped",
          "shot 8: `../x.jpg` climbs out of the vault; skipped",
          "shot 9: Media/nothing.jpg does not exist; skipped",
          "shot 10: Media/a/b.mov does not exist; skipped",
          "shot 7: too short for a 0.7 s dissolve; cut instead"));
  // Positions in this result are not the shot numbers of the warnings: index 3 is shot 7, since
  // the skipped ones are gone.
  ASSERT_EQ(shots->size(), 4u);
  EXPECT_EQ((*shots)[0].frames, 15u);
  EXPECT_EQ((*shots)[1].frames, 1800u);
  EXPECT_EQ((*shots)[3].frames, 21u);
  EXPECT_FALSE((*shots)[3].dissolve);
  // The colour was given as "1D1B19" and is stored with a hash and in lower case. The next line
  // shows that a card without a background gets the same colour.
  EXPECT_EQ(std::get<CardSource>((*shots)[3].source).background, "#1d1b19");
  EXPECT_EQ(std::get<CardSource>((*shots)[0].source).background, "#1d1b19");

  // With no shot left there is an error instead of an empty film, and it carries the reasons for
  // all skipped shots, as the caller gets no report.
  const Edl none = edit_list(R"({"out": "a.mp4", "shots": [{}, {"file": "../y.png"}]})");
  FilmJob empty = job_for(none);
  auto failed = prepare_shots(empty);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "no usable shot in the edit list (shot 1: needs exactly one of photo, file, clip or "
            "card; skipped; shot 2: `../y.png` climbs out of the vault; skipped)");
}

TEST_F(FilmRenderTest, HeicStillsAreDecodedUprightIntoPng) {
  make_media({"-f", "lavfi", "-i", "testsrc2=s=120x200:d=1", "-frames:v", "1",
              (vault / "tall.png").string()});
  make("heif-enc", {"-q", "50", "-o", (vault / "tall.heic").string(), (vault / "tall.png").string()});
  const Edl edl = edit_list(R"({"out": "a.mp4", "shots": [{"file": "tall.heic"}]})");
  FilmJob job = job_for(edl);
  auto shots = prepare_shots(job);
  ASSERT_TRUE(shots) << shots.error().display();
  // The source now points at a decoded copy in the work folder and not at the HEIC. Orientation 1
  // means upright, so later steps do not turn the picture a second time.
  const auto& photo = std::get<PhotoSource>(shots->front().source);
  EXPECT_EQ(photo.path.extension(), ".png");
  EXPECT_EQ(photo.path.parent_path(), job.work / "media");
  EXPECT_EQ(photo.orientation, 1);
  EXPECT_EQ(photo.width, 120u);
  EXPECT_EQ(photo.height, 200u);
}

TEST_F(FilmRenderTest, HdrClipsAreToneMappedOrConvertedWithAWarning) {
  // Makes a 10-bit clip tagged as PQ with BT.2020 colours, which is what marks it as HDR. x265 has
  // its own log, so it is silenced separately.
  make_media({"-f", "lavfi", "-i", "testsrc=s=240x160:r=10:d=2", "-c:v", "libx265", "-x265-params",
              "log-level=error", "-pix_fmt", "yuv420p10le", "-color_trc", "smpte2084",
              "-color_primaries", "bt2020", "-colorspace", "bt2020nc",
              (vault / "Media/x/hdr.mp4").string()});
  const Edl edl = edit_list(R"({"out": "a.mp4", "shots": [{"clip": "Media/x/hdr.mp4", "seconds": 1}]})");
  // Forces both ways through the job's flag. The true pass really renders with zscale, so the
  // ffmpeg in use must have that filter. Both passes write the same seg000 files, so each is
  // checked before the next begins.
  for (bool can_tone_map : {true, false}) {
    FilmJob job = job_for(edl);
    job.can_tone_map = can_tone_map;
    auto shots = prepare_shots(job);
    ASSERT_TRUE(shots) << shots.error().display();
    const fs::path clip = job.work / "seg000.mkv";
    ASSERT_TRUE(render_shot(job, shots->front(), 10, clip));
    const std::string graph = test::read_file(job.work / "seg000.graph.txt");
    EXPECT_EQ(graph.starts_with("[0:v]zscale=tin=smpte2084:"), can_tone_map) << graph;
    // Tone mapping is the expected way and stays silent; the plain conversion has to say so.
    EXPECT_EQ(job.warnings.empty(), can_tone_map);
    const auto probe = probe_media(ffmpeg_path(), clip);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 160u);
    // Decoding the whole segment to nowhere shows faults that reading its header would not.
    EXPECT_THAT(ffmpeg_report(clip, {"-f", "null", "-"}), ::testing::Not(HasSubstr("Error")));
  }
}

// ---- the chat copy -------------------------------------------------------------------------

TEST_F(FilmRenderTest, ChatCopyRetriesFourTimesThenWarns) {
  make_media({"-f", "lavfi", "-i", "testsrc=s=160x288:r=10:d=1", "-f", "lavfi", "-i",
              "sine=d=1", "-c:v", "libx264", "-c:a", "aac", "-shortest",
              (vault / "master.mp4").string()});
  const Edl edl = edit_list(R"({"out": "a.mp4", "shots": [{"card": {}}]})");
  FilmJob job = job_for(edl);
  // No copy of this film fits into 1000 bytes, so all attempts come out too large. The call must
  // still succeed and keep its last file, because a chat copy over the limit is worth a warning
  // and not a lost render.
  job.chat_limit_bytes = 1000;
  ASSERT_TRUE(chat_copy(job, vault / "master.mp4", 1.0, vault / "chat.mp4"));
  // Each attempt aims lower; below 250 kbit/s the copy says the film is too long.
  ASSERT_FALSE(job.warnings.empty());
  EXPECT_EQ(job.warnings.front(), "the film is 1 s, too long for a good 16 MB chat copy");
  EXPECT_THAT(job.warnings.back(), ::testing::MatchesRegex("the chat copy is [0-9.]+ MB, over 16 MB"));
  EXPECT_GT(film_render::file_size(vault / "chat.mp4"), 1000u);
}

// ---- rules ------------------------------------------------------------------------------------

TEST(FilmRenderRules, ChatRateSizeAndEncoders) {
  // A film of 30 s is held to a rate by its length, while one of half a second reaches the cap of
  // 4500.
  EXPECT_NEAR(chat_start_rate(30), 3797.33, 0.01);
  EXPECT_EQ(chat_start_rate(0.5), 4500);
  // The rate is cut to whole kilobits, 3797.33 to 3797k, and the buffer is twice that.
  EXPECT_THAT(chat_encoder_args(EncoderKind::Libx264, chat_start_rate(30)),
              ::testing::ElementsAre("-c:v", "libx264", "-preset", "medium", "-profile:v", "high",
                                     "-crf", "23", "-maxrate", "3797k", "-bufsize", "7594k"));
  // The short side comes down to 720 in either orientation with the shape kept, and a film that is
  // already 720 wide is left as it is.
  EXPECT_EQ(chat_size(1080, 1920), std::make_pair(720u, 1280u));
  EXPECT_EQ(chat_size(1920, 1080), std::make_pair(1280u, 720u));
  EXPECT_EQ(chat_size(720, 1280), std::make_pair(720u, 1280u));
  // The choice follows the program's preference and not the order of the list: libopenh264 wins
  // although it comes second. With nothing suitable, or an empty list, MPEG-4 is the last resort.
  EXPECT_EQ(choose_encoder({"h264_mf", "libopenh264"}), EncoderKind::Libopenh264);
  EXPECT_EQ(choose_encoder({"ffv1"}), EncoderKind::Mpeg4);
  EXPECT_EQ(choose_encoder({}), EncoderKind::Mpeg4);
  // The option that reads a filter graph from a file depends on the ffmpeg version, and the
  // distribution's suffix after the number must not disturb the parsing.
  EXPECT_EQ(graph_option_for_version("ffmpeg version 5.1.9-0+deb12u1 Copyright"),
            "-filter_complex_script");
  EXPECT_EQ(graph_option_for_version("ffmpeg version 7.1 Copyright"), "-/filter_complex");
}

TEST(FilmRenderRules, ProbeReport) {
  // Imitates the report of a tiled HEIC. The size must come from the tile grid, 4032x3024, and not
  // from the first 512x512 tile. The duration is 60 + 2.5 = 62.5 s, and a carriage return at a
  // line's end does no harm.
  const auto probe = read_probe_report(
      "  Duration: 00:01:02.50, start: 0.000000, bitrate: 1 kb/s\n"
      "  Side data: rotation of -90.00 degrees\n"
      "  Stream #0:0: Video: hevc (Main), yuv420p, 512x512, 1 fps\r\n"
      "      displaymatrix: rotation of -90.00 degrees\n"
      "  Stream #0:1: Video: hevc, 4032x3024 [Tile Grid:] \n"
      "  Stream #0:2: Audio: aac, 48000 Hz\n");
  EXPECT_EQ(probe.duration, 62.5);
  EXPECT_EQ(probe.width, 4032u);
  EXPECT_EQ(probe.height, 3024u);
  EXPECT_EQ(probe.rotation, -90);
  EXPECT_TRUE(probe.has_audio);
  EXPECT_EQ(read_probe_report("Duration: N/A, bitrate: N/A").duration, std::nullopt);
  // A rotation line ahead of the streams is not taken as the picture's rotation, which stays 0.
  EXPECT_EQ(read_probe_report("rotation of 90 degrees\nStream: Video: x 20x20").rotation, 0);
}

TEST(FilmRenderRules, SniffKind) {
  test::TempDir dir;
  struct Case {
    std::string bytes;
    std::optional<std::string> kind;
  };
  // Entries with NUL bytes give their length, or the string would end at the first one. The
  // literal is split after \x18 because the "f" of "ftyp" is a hex digit and would be read as part
  // of the escape.
  const std::vector<Case> cases = {
      {"\xFF\xD8\xFF\xE0", "jpg"},
      {"\x89PNG\r\n", "png"},
      {std::string("\0\0\0\x18" "ftypmif1", 12), "heic"},
      {std::string("\0\0\0\x18" "ftypisom", 12), "mp4"},
      {std::string("\0\0\0\x18" "ftypqt  ", 12), "mov"},
      {std::string("RIFF\x10\0\0\0WEBP", 12), "webp"},
      {std::string("II*\0", 4), "tif"},
      {"ab", std::nullopt},
      {"", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The files have no extension, so the kind can come from the bytes alone.
    const fs::path file = dir.path() / fmt::format("f{}", i);
    std::ofstream(file, std::ios::binary) << cases[i].bytes;
    EXPECT_EQ(sniff_kind(file), cases[i].kind) << i;
  }
  EXPECT_EQ(sniff_kind(dir.path() / "missing"), std::nullopt);
}

TEST(FilmRenderRules, TextQuotingWrappingAndFallback) {
  // The value is unquoted twice on ffmpeg's side. The first pass turns it into it\'s 5\:00 and the
  // second into the text itself, so both the quote and the colon need a backslash that survives
  // the first pass.
  EXPECT_EQ(quote_filter_value("it's 5:00"), "'it\\'\\''s 5\\:00'");
  EXPECT_EQ(quote_filter_value(""), "''");
  EXPECT_THAT(wrap_words("a bb ccc", 4), ::testing::ElementsAre("a bb", "ccc"));
  // A word longer than the limit gets a line to itself and is not cut, so a line may be wider than
  // asked.
  EXPECT_THAT(wrap_words("abcdefghijklmnopqrst x", 8),
              ::testing::ElementsAre("abcdefghijklmnopqrst", "x"));
  EXPECT_THAT(wrap_words("   ", 8), ::testing::IsEmpty());
  EXPECT_EQ(line_limit(1080, 52), 34u);
  // Numbers are written with the digits needed to read back the same double, and whole ones
  // without a decimal point, as the font size 52 in the filter below.
  EXPECT_EQ(number_text(1.09 - 1.0), "0.09000000000000008");
  EXPECT_EQ(number_text(1.0), "1");

  const fs::path fonts = RenderOptions{}.fonts_dir;
  TextLayer layer;
  // The fallback depends on text and font together. Cyrillic in the serif font switches to
  // DejaVuSans, accented Latin with a euro sign keeps the serif, and Cyrillic in the mono font
  // keeps the mono.
  layer.text = "Привет";
  layer.text_file = "/w/text-000.txt";
  layer.font = (fonts / "DejaVuSerif.ttf").string();
  layer.size = 52.0;
  layer.y = "100";
  layer.box = TextBox{0.5, 16};
  const std::string filter = drawtext_filter(layer, fonts);
  EXPECT_THAT(filter, HasSubstr("fontfile='" + (fonts / "DejaVuSans.ttf").string() + "'"));
  // The caption goes in through a file and with expansion off, so percent signs in it are shown as
  // they are.
  EXPECT_THAT(filter, HasSubstr(":textfile='/w/text-000.txt':expansion=none:fontsize=52:"));
  EXPECT_THAT(filter, HasSubstr(":box=1:boxcolor=black@0.5:boxborderw=16:"));
  layer.text = "Café – 5 €";
  EXPECT_THAT(drawtext_filter(layer, fonts), HasSubstr("DejaVuSerif.ttf"));
  layer.text = "Привет";
  layer.font = (fonts / "DejaVuSansMono.ttf").string();
  EXPECT_THAT(drawtext_filter(layer, fonts), HasSubstr("DejaVuSansMono.ttf"));
}

TEST(FilmRenderRules, MusicHoles) {
  // 30 s near -20 dB with 0.5 s at -70 dB starting 3 s in.
  std::vector<double> take(1200, -20.0);
  // The levels are 1200 / 30 = 40 per second, so entries 120 to 140 are the gap from 3.0 to 3.5 s.
  std::fill(take.begin() + 120, take.begin() + 140, -70.0);
  const auto holes = music_holes(take);
  ASSERT_EQ(holes.size(), 1u);
  EXPECT_NEAR(holes[0].first, 3.0, 1e-9);
  EXPECT_NEAR(holes[0].second, 3.5, 1e-9);
  // Three quiet stretches that are no holes: one from 0.5 to 1.0 s, too near the start; one of 15
  // entries, 0.375 s, too short; and a take that is silent throughout, with no louder music around
  // a gap.
  std::vector<double> early(1200, -20.0), short_gap(1200, -20.0), silence(1200, -120.0);
  std::fill(early.begin() + 20, early.begin() + 40, -70.0);
  std::fill(short_gap.begin() + 120, short_gap.begin() + 135, -70.0);
  EXPECT_TRUE(music_holes(early).empty());
  EXPECT_TRUE(music_holes(short_gap).empty());
  EXPECT_TRUE(music_holes(silence).empty());
}

}  // namespace
}  // namespace qm::film_render
