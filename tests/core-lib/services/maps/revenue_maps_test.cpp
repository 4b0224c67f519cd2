// The revenue maps as folders: making a map with its map.md and first ask,
// the refusals, archiving and bringing back, the listings, pausing and the
// keep-alive record resuming forgets.

#include "services/maps/revenue_maps.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "services/maps/map_keepalive.hpp"
#include "support/test_env.hpp"

namespace qm::revenue_maps {
namespace {

namespace fs = std::filesystem;
using product_editions::Edition;

// Exercises the life of a map as a folder in the vault: created with its first ask, listed,
// archived, restored, paused and resumed. The tests call the service on a temporary vault and then
// compare the files and the exact message texts, since those texts tell the caller what to do
// next. The folder's place decides whether a map is live or archived, and its `map.md` is what
// makes it a map at all. Creation gets a fixed time so that file names and dates can be compared.
// Pausing also touches a keep-alive record shared by the maps of a vault, which has its own checks
// at the end.
constexpr std::int64_t kNow = 1780390800;  // 2026-06-02T09:00:00Z

class RevenueMaps : public test::TempEnvTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
  // `front` must be whole lines, as the closing `---` follows at once. The default name is `Shop`
  // whatever the slug, and `where` set to `archived-maps` makes an archived map.
  void map(const std::string& slug, const std::string& front = "name: \"Shop\"\n", const std::string& where = "maps") {
    write_file("vault/Notes/leadloom/" + where + "/" + slug + "/map.md", "---\nrecord: map\n" + front + "---\n\nBody\n");
  }
  // The last argument is the command name that appears in the next step and in the advice on
  // restoring.
  Result<CreatedMap> create(NewMap request, Edition edition = Edition::Leadloom) {
    return create_map(vault(), edition, request, kNow, "quillmered");
  }
  // A success becomes a text that matches no expected error, so a call that should have been
  // refused shows up as a readable mismatch.
  static std::string error_of(const auto& result) { return result ? std::string("(succeeded)") : result.error().display(); }
};

TEST_F(RevenueMaps, ANewMapHasItsMapMdAndFirstAskAndSaysHowToStartIt) {
  // The fields are filled by position: name, site, description, people to share with, slug. Runs
  // of spaces in the name shrink to one, the slug drops the accent (`Café` becomes `cafe`), and
  // the empty entry between the commas is left out of `shared`.
  auto made = create({"  Acme   Café ", std::nullopt, std::nullopt, " Anna, ,Bo ", std::nullopt});
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->slug, "acme-cafe");
  EXPECT_EQ(made->name, "Acme Café");
  EXPECT_EQ(made->folder, "Notes/leadloom/maps/acme-cafe");
  // The file name is the creation time in UTC, so 2026-06-02T09:00:00Z gives `20260602-090000`.
  EXPECT_EQ(made->ask, "Notes/leadloom/maps/acme-cafe/asks/20260602-090000.md");
  EXPECT_EQ(made->next_step,
            "Start its round with `quillmered tool trigger_dreamer cadence=growth-round map=acme-cafe`: it answers "
            "the ask and draws the map for the first time.");
  EXPECT_EQ(test::read_file(vault() / made->folder / "map.md"),
            "---\nrecord: map\nname: \"Acme Café\"\nshared: [Anna, Bo]\n---\n\n## Market\n\n## Lede\n\n## Sources\n\n"
            "## Maturity\n");
  EXPECT_EQ(test::read_file(vault() / made->ask),
            "---\nasked_at: 2026-06-02T09:00:00Z\nstatus: open\n---\n\nDraw this new map for the first time: Acme "
            "Café. Only the name was given: find what it offers yourself (its site, the person's other maps and "
            "files, the web), and ask the person by card only what you cannot find, as first run's \"Tell me what "
            "you offer, or point me to it\".\n");
  EXPECT_EQ(list_maps(vault()), (std::vector<MapEntry>{{"Acme Café", "acme-cafe"}}));
  // The keys come out in alphabetical order. `next_step` can be pasted in unescaped because it
  // holds no quotes, backslashes or line breaks.
  EXPECT_EQ(codec::to_value(*made).dump(),
            R"({"ask":"Notes/leadloom/maps/acme-cafe/asks/20260602-090000.md","folder":"Notes/leadloom/maps/acme-cafe",)"
            R"("name":"Acme Café","next_step":")" + made->next_step + R"(","slug":"acme-cafe"})");

  // The slug given here is used in place of one made from the name, and the spaces around the
  // slug, site and description are trimmed.
  auto with_site = create({"Say \"hi\" \\ now", " https://x.example ", " For the spring. ", std::nullopt, " say-hi "});
  ASSERT_TRUE(with_site) << with_site.error().display();
  EXPECT_EQ(with_site->slug, "say-hi");
  // The name is written between double quotes, so its own quotes and backslashes have to be
  // escaped or the front matter could not be read back.
  EXPECT_NE(test::read_file(vault() / with_site->folder / "map.md").find("name: \"Say \\\"hi\\\" \\\\ now\"\n"),
            std::string::npos);
  // With a site given, the ask points to it instead of asking for a search, and the description
  // follows as a paragraph of its own.
  EXPECT_TRUE(test::read_file(vault() / with_site->ask)
                  .ends_with("Read what it offers at https://x.example (this is the answer to first run's \"Tell me "
                             "what you offer, or point me to it\" for this map).\n\nFor the spring.\n"));
}

TEST_F(RevenueMaps, MakingAMapRefusesWithTheCallersText) {
  map("acme");
  // An archived map still holds its slug, so a new map may not take it.
  map("gone", "name: Gone\n", "archived-maps");
  struct Case {
    NewMap request;
    Edition edition;
    std::string error;
  };
  // The edition is checked first: the empty name with Quillmere gets the edition's message. A
  // given slug is refused with a suggestion and not quietly changed, so `Shop` is answered with
  // `shop`, while a slug is made from the name only when none is given.
  const Case cases[] = {
      {{"", {}, {}, {}, {}}, Edition::Quillmere, "Quillmere does not keep maps: create_map is for a map brand's vault"},
      {{"x", {}, {}, {}, {}}, Edition::Coinwise, "Coinwise does not keep maps: create_map is for a map brand's vault"},
      {{" \t ", {}, {}, {}, {}}, Edition::Salesmith, "name is empty: say what the map is for (a product, brand or service)"},
      {{"Shop", {}, {}, {}, "Shop"}, Edition::Leadloom,
       "`Shop` is not a slug (lowercase ASCII words joined by `-`); `shop` is"},
      {{"!!!", {}, {}, {}, {}}, Edition::Leadloom, "`!!!` gives no slug: pass slug=<lowercase-words>"},
      {{"Acme", {}, {}, {}, {}}, Edition::Leadloom,
       "the map `acme` already exists: Notes/leadloom/maps/acme/ (its map.md is there); pick another slug=, or work "
       "in that one"},
      {{"Gone", {}, {}, {}, {}}, Edition::Leadloom,
       "the map `gone` was archived: Notes/leadloom/archived-maps/gone/. Bring it back with `quillmered tool "
       "archive_map map=gone restore=true`, or pick another slug="},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(create(c.request, c.edition)), c.error) << c.request.name;
  // The refused `Shop` request must not leave a folder behind under the slug it was offered.
  EXPECT_FALSE(fs::exists(vault() / "Notes/leadloom/maps/shop"));
}

TEST_F(RevenueMaps, ArchivingAndRestoringMoveTheWholeFolder) {
  map("acme", "name: \"Acme Co\"\n");
  // The last live map cannot be archived, so a second one has to exist before the rest of the test
  // can go on.
  EXPECT_EQ(error_of(archive_map(vault(), "acme")),
            "`acme` is the only map: add the next product before you stop tracking this one, or Home has nothing to "
            "draw");
  map("shop");
  write_file("vault/Notes/leadloom/maps/acme/asks/a.md", "ask");
  // Empty and path-like values get the same answer as an unknown slug, so none of them reaches a
  // folder outside `maps`.
  for (const std::string bad : {"", "../acme", ".acme", "a/b", "nope"})
    EXPECT_EQ(error_of(archive_map(vault(), bad)),
              "there is no map `" + bad + "` (Notes/leadloom/maps/" + bad + "/map.md)");

  auto moved = archive_map(vault(), " acme ");
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(codec::to_value(*moved).dump(),
            R"({"folder":"Notes/leadloom/archived-maps/acme","name":"Acme Co","slug":"acme"})");
  // The ask has moved along with `map.md`, which shows that the folder moves as a whole.
  EXPECT_TRUE(fs::exists(vault() / "Notes/leadloom/archived-maps/acme/asks/a.md"));
  EXPECT_EQ(list_maps(vault()), (std::vector<MapEntry>{{"Shop", "shop"}}));
  // A folder without a `map.md` is not listed, and an archived map without a name is listed under
  // its slug.
  write_file("vault/Notes/leadloom/archived-maps/empty/notes.md", "no map.md");
  map("zed", "", "archived-maps");
  EXPECT_EQ(list_archived_maps(vault()), (std::vector<MapEntry>{{"Acme Co", "acme"}, {"zed", "zed"}}));

  // Even an empty folder in the live place stops the restore, although it has no `map.md` and is
  // not a map.
  fs::create_directories(vault() / "Notes/leadloom/maps/acme");
  EXPECT_EQ(error_of(restore_map(vault(), "acme")),
            "Notes/leadloom/maps/acme/ exists already: a live map has the slug `acme`");
  // `fs::remove` takes away a directory only when it is empty, so this also relies on the refused
  // restore having moved nothing in.
  fs::remove(vault() / "Notes/leadloom/maps/acme");
  auto back = restore_map(vault(), "acme");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->folder, "Notes/leadloom/maps/acme");
  EXPECT_EQ(error_of(restore_map(vault(), "acme")),
            "there is no archived map `acme` (Notes/leadloom/archived-maps/acme/map.md)");
  // Acme is live again at this point, so the refusal below comes from the taken place in the
  // archive and not from the rule about the only map.
  map("shop", "name: Shop\n", "archived-maps");
  EXPECT_EQ(error_of(archive_map(vault(), "shop")),
            "Notes/leadloom/archived-maps/shop/ already exists: move or rename it before archiving `shop` again");
  // With the archive folder gone the list is empty; that is not an error.
  fs::remove_all(vault() / "Notes/leadloom/archived-maps");
  EXPECT_TRUE(list_archived_maps(vault()).empty());
}

TEST_F(RevenueMaps, PausingRewritesTheKeysAndResumingForgetsTheKeepaliveEntry) {
  // Starts out paused with an old date, so that pausing again has both keys to rewrite: `yes`
  // becomes `true` and the date is replaced.
  map("acme", "name: Acme\npaused: yes\npaused_at: 2020-01-01T00:00:00Z\n");
  map("shop");
  const fs::path md = vault() / "Notes/leadloom/maps/acme/map.md";
  ASSERT_TRUE(set_map_paused(vault(), "acme", true));
  const std::string paused = test::read_file(md);
  // `set_map_paused` takes no time argument, so only the century of the new date is compared; the
  // next check makes sure the old date is gone.
  EXPECT_TRUE(paused.starts_with("---\nrecord: map\nname: Acme\npaused: true\npaused_at: 20")) << paused;
  EXPECT_EQ(paused.find("2020-01-01"), std::string::npos);
  EXPECT_TRUE(map_paused(vault(), "acme"));
  EXPECT_FALSE(map_paused(vault(), "shop"));

  ASSERT_TRUE(map_keepalive::save_record(vault(), {{"acme", 5}, {"shop", 7}}));
  const std::string shop_before = test::read_file(vault() / "Notes/leadloom/maps/shop/map.md");
  // Shop was never paused, so its `map.md` must stay byte for byte the same, yet its keep-alive
  // entry is still dropped. Acme's entry of 5 has to survive, since both maps share the one
  // record.
  auto resumed = set_map_paused(vault(), "shop", false);
  ASSERT_TRUE(resumed);
  EXPECT_FALSE(*resumed);
  EXPECT_EQ(test::read_file(vault() / "Notes/leadloom/maps/shop/map.md"), shop_before);
  EXPECT_EQ(test::read_file(vault() / ".quillmere/map-keepalive.json"), R"({"acme":5})");
  EXPECT_EQ(map_keepalive::load_record(vault()), (map_keepalive::KeepaliveRecord{{"acme", 5}}));

  // The message repeats the slug as it was given, with its leading space.
  EXPECT_EQ(error_of(set_map_paused(vault(), " a/b", true)), "there is no map ` a/b`");
  write_file("vault/Notes/leadloom/maps/bare/map.md", "no front matter\n");
  // The keys live in the front matter, so a `map.md` without any is refused and left as it was.
  EXPECT_EQ(error_of(set_map_paused(vault(), "bare", true)), "bare's map.md has no frontmatter");
  EXPECT_EQ(test::read_file(vault() / "Notes/leadloom/maps/bare/map.md"), "no front matter\n");
  // Capitalised `True` does not count as paused.
  map("loud", "paused: True\n");
  EXPECT_FALSE(map_paused(vault(), "loud"));

  const auto states = map_states(vault(), "2026-06-02");
  // The four are acme, bare, loud and shop, ordered by slug. Bare is counted although its `map.md`
  // has no front matter.
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[0]["slug"], "acme");
  EXPECT_EQ(states[0]["paused"], true);
  EXPECT_EQ(states[3]["slug"], "shop");
  EXPECT_EQ(states[3]["name"], "Shop");
}

TEST_F(RevenueMaps, AnUnreadableKeepaliveRecordIsEmpty) {
  // An empty file, a list, a value of the wrong type and broken JSON all load as an empty record,
  // so a damaged file causes no error for the caller.
  for (const std::string text : {"", "[1]", "{\"a\": \"x\"}", "{oops"}) {
    write_file("vault/.quillmere/map-keepalive.json", text);
    EXPECT_TRUE(map_keepalive::load_record(vault()).empty()) << text;
  }
}

}  // namespace
}  // namespace qm::revenue_maps
