// The life-areas edition's areas page, new workstreams and the week-ahead
// set-up, with the edition passed in: this build's own edition refuses.

#include <gtest/gtest.h>

#include "services/life_areas/areas_page.hpp"
#include "services/agents/wakeups.hpp"
#include "services/life_areas/workstream_jobs.hpp"
#include "services/life_areas/workstream_notes.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using areas_page::Runs;
using product_editions::Edition;

// Covers how an area, a workstream and its jobs build on each other. The areas page decides where
// work may run, a workstream needs an area that runs here, and a job needs a workstream with a
// charter. Each test writes the page as text, calls the service with an explicit edition and
// compares both the refusal messages and the files left on disk. Those messages are compared word
// for word, so rewording one in the service breaks a test here.
class LifeAreasSetupTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::create_directories(vault_);
  }
  void page(const std::string& text) { write_file(vault_ / "Notes/tendwell/areas.md", text); }
  std::string page() { return test::read_file(vault_ / "Notes/tendwell/areas.md"); }
  // Passes an empty title and a set of two spaces, so the tests also see the title derived from
  // the name and a blank set left out of the charter. The date is fixed at 2026-06-01.
  Result<workstream_records::WorkstreamSummary> make(std::string name, std::string area,
                                                     std::string purpose = "Plan the meals.",
                                                     Edition edition = Edition::Tendwell) {
    return workstream_notes::create_workstream(vault_, edition,
                                               {std::move(name), "", std::move(purpose),
                                                std::move(area), std::string("  "), "2026-06-01"});
  }
  static std::chrono::local_seconds local(int y, unsigned m, unsigned d, int h, int min) {
    return std::chrono::local_days{std::chrono::year{y} / m / d} + std::chrono::hours{h} +
           std::chrono::minutes{min};
  }
  fs::path vault_;
};

TEST_F(LifeAreasSetupTest, TheAreasPageReadsItsAreasAndTheirLines) {
  // One loosely written page covers the forgiving cases: doubled list dashes, a capital in `Here`,
  // backticks, an empty tab between commas, and a `key: value` line before the first area. The
  // value `someday` and the later `here` stand in the same area.
  page(
      "# Areas\nintro: not an area\n## Plans\n- - runs: Here\ntabs: `Calendar`, , Mail\nset: `Home Books`\n"
      "## Body\nruns: health\n## Money\nruns: coinwise\n## Later\nruns: someday\nruns: here\n## Open\nruns: maybe\n");
  const auto areas = areas_page::list_areas(vault_, Edition::Tendwell);
  ASSERT_EQ(areas.size(), 5U);
  EXPECT_EQ(areas[0].title, "Plans");
  EXPECT_EQ(areas[0].runs, Runs::Here);
  EXPECT_EQ(areas[0].tabs, (std::vector<std::string>{"Calendar", "Mail"}));
  // The set name is turned into slug form, from `Home Books` to `home-books`.
  EXPECT_EQ(areas[0].set, "home-books");
  EXPECT_EQ(areas[1].runs, Runs::Health);
  EXPECT_EQ(areas[2].runs, Runs::HandedOff);
  EXPECT_EQ(areas[2].handed_to, Edition::Coinwise);
  EXPECT_EQ(areas[3].runs, Runs::Here);  // the later line counts
  // An unknown value such as `maybe` falls back to staying in tabs instead of failing.
  EXPECT_EQ(areas[4].runs, Runs::InTabs);
  // Lookup ignores case and outer spaces.
  EXPECT_EQ(areas_page::find_area(areas, "  open ")->title, "Open");
  EXPECT_EQ(areas_page::find_area(areas, "plans")->title, "Plans");
  // The same page gives no areas at all for an edition that does not use them.
  EXPECT_TRUE(areas_page::list_areas(vault_, Edition::Quillmere).empty());
}

TEST_F(LifeAreasSetupTest, AreasAreAddedAndSetToRunHere) {
  // The page does not exist yet, so adding an area also writes its front matter and heading.
  ASSERT_TRUE(areas_page::add_area(vault_, Edition::Tendwell, "Plans"));
  EXPECT_EQ(page(), "---\nrecord: areas\n---\n# Areas\n\n## Plans\nruns: here\n");
  // Three shapes of area: A has a plain `runs:` line, B has none, and C has a dashed one on a last
  // line with no newline.
  page("---\nrecord: areas\n---\n## A\nruns: tallyhand\n\n## B\nnote: x\n\n## C\n- runs: later");
  ASSERT_TRUE(areas_page::set_runs_here(vault_, Edition::Tendwell, "a"));
  ASSERT_TRUE(areas_page::set_runs_here(vault_, Edition::Tendwell, "B"));
  ASSERT_TRUE(areas_page::set_runs_here(vault_, Edition::Tendwell, "C"));
  // A's line is replaced in place. B gets a new line at the end of its section, after the blank
  // line and just before `## C`. C keeps its dashed line and gets a new one below it, which works
  // because the last `runs:` line of an area counts.
  EXPECT_EQ(
      page(),
      "---\nrecord: areas\n---\n## A\nruns: here\n\n## B\nnote: x\n\nruns: here\n## C\n- runs: later\n"
      "runs: here\n");
  for (const auto& area : areas_page::list_areas(vault_, Edition::Tendwell))
    EXPECT_EQ(area.runs, Runs::Here);
  // An existing page without front matter is not given any. The missing final newline is made good
  // before the new heading.
  page("# Areas");
  ASSERT_TRUE(areas_page::add_area(vault_, Edition::Tendwell, "D"));
  EXPECT_EQ(page(), "# Areas\n\n## D\nruns: here\n");
}

TEST_F(LifeAreasSetupTest, ANewWorkstreamIsCheckedThenWritten) {
  // With no areas page the refusal still names the file and says there are no areas yet.
  EXPECT_EQ(make("meals", "plans").error().message(),
            "There is no area `plans` in Notes/tendwell/areas.md (areas: none yet).");
  page("# Areas\n## Plans\nruns: here\n## Body\nruns: health\n## Money\nruns: coinwise\n## Open\n");
  struct Case {
    std::string name, area, purpose, error;
    Edition edition = Edition::Tendwell;
  };
  // Each row breaks one rule and keeps the rest valid, so its message shows which check refused.
  // The name rule also rejects a doubled dash, as in `meal--plan`. For an unknown area the message
  // lists the known ones without `Body`, which is run by health.
  const Case cases[] = {
      {"meals", "Plans", "x", "Quillmere does not run workstreams.", Edition::Quillmere},
      {"Meals", "Plans", "x",
       "`Meals` is not a workstream name: lowercase letters, digits and dashes, such as `kestrel-timesheet`"},
      {"meal plan", "Plans", "x",
       "`meal plan` is not a workstream name: lowercase letters, digits and dashes, such as `kestrel-timesheet`"},
      {"meal--plan", "Plans", "x",
       "`meal--plan` is not a workstream name: lowercase letters, digits and dashes, such as `kestrel-timesheet`"},
      {"meals", "Plans", " \n ",
       "purpose is empty: say what the workstream is for, in one or two sentences"},
      {"meals", "Work", "x",
       "There is no area `Work` in Notes/tendwell/areas.md (areas: plans, money, open)."},
      {"meals", "money", "x", "`Money` is handed to Coinwise, which runs its own work."},
      {"meals", "Body", "x", "Health is not run here."},
      {"meals", "OPEN", "x",
       "`Open` is still in tabs: set its `runs: here` in Notes/tendwell/areas.md first."},
  };
  for (const auto& c : cases) {
    auto refused = make(c.name, c.area, c.purpose, c.edition);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().message(), c.error);
  }
  // All checks come before the first write, so eight refusals and more leave no workstreams
  // folder.
  EXPECT_FALSE(fs::exists(vault_ / "Notes/tendwell/workstreams"));

  // The area is matched without regard to case and stored as `plans`. The line break and indent in
  // the purpose collapse to one space, and the title comes from the name: `meal-plan` becomes
  // `Meal plan`.
  auto made = make("meal-plan", "PLANS", "Plan the\n  week's meals.");
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->title, "Meal plan");
  const fs::path folder = vault_ / "Notes/tendwell/workstreams/meal-plan";
  const std::string charter = test::read_file(folder / "CHARTER.md");
  EXPECT_TRUE(charter.starts_with(
      "---\nrecord: workstream\nname: meal-plan\narea: plans\nstarted: 2026-06-01\n---\n"
      "# Meal plan\n\nPlan the week's meals.\n\n## What it owns\n"))
      << charter;
  EXPECT_TRUE(charter.ends_with(
      "3. On the answer, keep what was corrected in `lessons.md`, finish, and set the job "
      "`done` with its outputs.\n"));
  EXPECT_EQ(test::read_file(folder / "log.md"),
            "# Meal plan: log\n\n- 2026-06-01 \xC2\xB7 workstream made.\n");
  EXPECT_TRUE(fs::is_directory(folder / "queue"));
  EXPECT_TRUE(fs::is_directory(vault_ / "Media/workstreams/meal-plan"));
  // A second request under the same name is refused and must leave the first charter as it was,
  // since the user may have edited it.
  EXPECT_EQ(
      make("meal-plan", "Plans").error().message(),
      "A workstream `meal-plan` already exists (Notes/tendwell/workstreams/meal-plan/CHARTER.md).");
  EXPECT_EQ(test::read_file(folder / "CHARTER.md"), charter);
}

TEST_F(LifeAreasSetupTest, TheWeekAheadIsSetUpOnceAndFoundAfterwards) {
  // Wakeup times are worked out in local time, so the zone is fixed here.
  test::ScopedTimeZone zone("Europe/Stockholm");
  EXPECT_EQ(workstream_notes::set_up_week_ahead(vault_, Edition::Quillmere, "2026-06-05",
                                                local(2026, 6, 5, 10, 0))
                .error()
                .message(),
            "Quillmere does not run workstreams.");
  // 2026-06-06 is a Saturday: at 08:59 its own 09:00 is next.
  auto first = workstream_notes::set_up_week_ahead(vault_, Edition::Tendwell, "2026-06-06",
                                                   local(2026, 6, 6, 8, 59));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(first->area_added && first->workstream_made && first->wakeup_added);
  EXPECT_EQ(minute_time::format(first->wakeup.at), "2026-06-06T09:00");
  EXPECT_EQ(first->wakeup.map, "week-ahead");
  EXPECT_EQ(first->wakeup.created_by, "week-ahead set-up");
  EXPECT_EQ(page(), "---\nrecord: areas\n---\n# Areas\n\n## The week ahead\nruns: here\n");
  // A day later the wakeup of 6 June at 09:00 has already passed, yet the call returns it
  // unchanged. It neither moves it nor adds a second.
  auto second = workstream_notes::set_up_week_ahead(vault_, Edition::Tendwell, "2026-06-07",
                                                    local(2026, 6, 7, 9, 0));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_FALSE(second->area_added || second->workstream_made || second->wakeup_added);
  EXPECT_EQ(second->wakeup, first->wakeup);
  EXPECT_EQ(wakeups::load_wakeups(vault_).size(), 1U);

  // Starts again from an empty vault where the area exists but has no `runs:` line. The set-up
  // does not switch it on by itself; it refuses and makes no workstream.
  fs::remove_all(vault_);
  page("# Areas\n## The week ahead\n");
  EXPECT_EQ(
      workstream_notes::set_up_week_ahead(vault_, Edition::Tendwell, "2026-06-06",
                                          local(2026, 6, 6, 9, 0))
          .error()
          .message(),
      "`The week ahead` is in Notes/tendwell/areas.md but not run here: set its `runs: here` first.");
  EXPECT_FALSE(fs::exists(vault_ / "Notes/tendwell/workstreams"));
}

TEST_F(LifeAreasSetupTest, JobsGoIntoTheQueueUnderNamesNoOtherJobHolds) {
  // Creates a job with a fixed source and date, so file names differ by title alone.
  const auto job = [&](std::string workstream, std::string title, std::string text = "Do it.") {
    return workstream_jobs::write_job(vault_, Edition::Tendwell,
                                      {std::move(workstream), std::move(title), std::move(text),
                                       "setting up what was ticked", "2026-03-02"});
  };
  EXPECT_EQ(job("goals", "x").error().message(),
            "There is no workstream `goals`. This vault's workstreams: none yet.");
  page("# Areas\n## Plans\nruns: here\n");
  ASSERT_TRUE(make("week-goals", "Plans"));
  // Neither folder is a workstream: `empty` has no charter, and in `odd` the charter path is a
  // directory. Both must also be missing from the names listed in the message.
  fs::create_directories(vault_ / "Notes/tendwell/workstreams/empty");
  fs::create_directories(vault_ / "Notes/tendwell/workstreams/odd/CHARTER.md");
  for (const char* name : {"Week Goals", "week-goals-", "empty", "odd"})
    EXPECT_EQ(
        job(name, "x").error().message(),
        fmt::format("There is no workstream `{}`. This vault's workstreams: week-goals.", name));
  EXPECT_EQ(job("week-goals", "  ").error().message(),
            "A job needs a `title` and its `job` (what to do, what it reads, what to hand back)");
  EXPECT_EQ(job("week-goals", "t", " \n").error().message(),
            "A job needs a `title` and its `job` (what to do, what it reads, what to hand back)");

  const std::string queue = "Notes/tendwell/workstreams/week-goals/queue/";
  // The result is a path relative to the vault. The broken title is joined into one line before it
  // becomes a slug, so the next job, with the plain title, collides with it and gets `-2`, then
  // `-3`.
  EXPECT_EQ(job("week-goals", "Plan the\n week").value_or("!"),
            queue + "2026-03-02-plan-the-week.md");
  EXPECT_EQ(job("week-goals", "Plan the week").value_or("!"),
            queue + "2026-03-02-plan-the-week-2.md");
  EXPECT_EQ(job("week-goals", "Plan the week").value_or("!"),
            queue + "2026-03-02-plan-the-week-3.md");
  // A title with no letters or digits falls back to `job`. On a clash the number stands alone
  // after the date, giving `2026-03-02-2.md` and not `job-2`.
  EXPECT_EQ(job("week-goals", "!!!").value_or("!"), queue + "2026-03-02-job.md");
  EXPECT_EQ(job("week-goals", "!!!").value_or("!"), queue + "2026-03-02-2.md");
  // The slug is cut at 60 characters, number included: the second file keeps 58 letters plus the
  // two characters of `-2`.
  const std::string long_title(70, 'a');
  EXPECT_EQ(job("week-goals", long_title).value_or("!"),
            queue + "2026-03-02-" + std::string(60, 'a') + ".md");
  EXPECT_EQ(job("week-goals", long_title).value_or("!"),
            queue + "2026-03-02-" + std::string(58, 'a') + "-2.md");
  // The first job's file is read after the later ones were written, which also shows that none of
  // them overwrote it.
  EXPECT_EQ(
      test::read_file(vault_ / queue / "2026-03-02-plan-the-week.md"),
      "---\nrecord: job\nworkstream: week-goals\nfrom: setting up what was ticked\nstatus: open\n"
      "created: 2026-03-02\n---\n# Plan the week\n\nDo it.\n");
}

}  // namespace
}  // namespace qm
