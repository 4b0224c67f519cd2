// The entity notes of the active identity as the application corrects them:
// the path rule and its refusals, one editable field, the body.

#include "services/entities/entities.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/yaml.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"

namespace qm::entities {
namespace {
namespace fs = std::filesystem;

// The entity functions take no vault path: they find the vault and the identity through the
// configuration. It therefore has to be on disk before the first call, with "me" active, which
// makes Registry/me the folder the notes are looked up in.
class EntityNotesEdit : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    auto config = app_config::default_app_config();
    config.quillmere_path = (root() / "vault").string();
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config.active_identity_id = "me";
    ASSERT_TRUE(config_service::write_config_file(config));
    people = root() / "vault/Registry/me/people";
  }
  // Turns a status into text, so that one comparison covers success and failure and a failing test
  // prints the actual error.
  std::string error_of(Status s) { return s ? "<ok>" : s.error().display(); }
  fs::path people;
};

TEST_F(EntityNotesEdit, PathRuleRefusals) {
  write_file(people / "ann.md", "---\nname: Ann\n---\n");
  write_file(root() / "elsewhere.md", "---\nname: secret\n---\n");
  // Two links in the people folder: out leads away from it and must be refused, alias leads to a
  // note within it and is allowed.
  fs::create_symlink(root() / "elsewhere.md", people / "out.md");
  fs::create_symlink(people / "ann.md", people / "alias.md");
  const std::string types =
      R"(["people", "places", "groups", "devices", "sources", "events", "eras", "narratives"])";
  // Types are matched by exact case and slugs are refused on their text before any file is looked
  // for. The slug with a null byte needs its length of 5 spelled out: without it the view would
  // end at the null and name the existing note ann.
  const std::pair<std::pair<std::string_view, std::string_view>, std::string> cases[] = {
      {{"person", "ann"}, "Invalid entity type 'person'. Must be one of: " + types},
      {{"People", "ann"}, "Invalid entity type 'People'. Must be one of: " + types},
      {{"people", "a..b"}, "Invalid slug"},
      {{"people", "../ann"}, "Invalid slug"},
      {{"people", "a\\b"}, "Invalid slug"},
      {{"people", "."}, "Invalid slug"},
      {{"people", ""}, "Invalid slug"},
      {{"people", std::string_view("ann\0x", 5)}, "Invalid slug"},
      {{"people", "nobody"}, "Entity file not found: people/nobody.md"},
      {{"places", "ann"}, "Entity file not found: places/ann.md"},
      {{"people", "out"}, "Entity file is outside its folder: people/out.md"},
  };
  for (const auto& [in, text] : cases) {
    auto path = entity_note_path(in.first, in.second);
    ASSERT_FALSE(path) << in.second;
    EXPECT_EQ(path.error().display(), text) << in.second;
  }
  // The path returned is the link's target, so an edit made through alias lands in ann.md itself.
  EXPECT_EQ(*entity_note_path("people", "alias"), fs::canonical(people / "ann.md"));

  auto config = *config_service::load_config();
  config.active_identity_id.reset();
  ASSERT_TRUE(config_service::write_config_file(config));
  // The configuration is cached, so without this the next call could still see the identity that
  // was just removed.
  config_service::invalidate_cache();
  EXPECT_EQ(entity_note_path("people", "ann").error().display(), "No active identity configured");
}

TEST_F(EntityNotesEdit, FieldsAreSetAsYamlValuesAndTheBodyIsKept) {
  const fs::path note = write_file(
      people / "bob.md",
      "---\nentity_type: person\nname: Bob\nslug: bob\ngroups: [a]\nconfidence: high\n---\n"
      "Met at school.\n\n  indented\n");
  // The line break belongs to the value. Were it pasted in as plain text, its second line would
  // become an is_me key of its own.
  ASSERT_TRUE(update_entity_field("people", "bob", "relationship_to_user", "Friend\nis_me: true"));
  // The list is split at commas, each part is trimmed and blank parts are dropped, which leaves
  // Bobby and Rob.
  ASSERT_TRUE(update_entity_field("people", "bob", "aliases", " Bobby, ,Rob "));
  // The capital T matters: this is stored as the boolean false, as the comparison below expects.
  ASSERT_TRUE(update_entity_field("people", "bob", "is_me", "True"));
  // An empty value removes the key. Groups was at index 3 of eight keys, and is_me, the last at
  // index 7, moves into the gap.
  ASSERT_TRUE(update_entity_field("people", "bob", "groups", ""));
  const std::string text = test::read_file(note);
  auto fm = frontmatter::parse_frontmatter_node(text);
  ASSERT_TRUE(fm) << fm.error().display();
  auto json = frontmatter::json_of(*fm);
  ASSERT_TRUE(json);
  // JSON objects compare without regard to key order, so the position of is_me is checked
  // separately below.
  EXPECT_EQ(*json, (nlohmann::json{{"entity_type", "person"},
                                   {"name", "Bob"},
                                   {"slug", "bob"},
                                   {"confidence", "high"},
                                   {"relationship_to_user", "Friend\nis_me: true"},
                                   {"aliases", {"Bobby", "Rob"}},
                                   {"is_me", false}}));
  // The removed key's place went to the last one.
  EXPECT_EQ(fm->entries[3].key.text, "is_me");
  // The body keeps its blank line and its indented line, since an edit to a field must not
  // reformat the prose.
  EXPECT_TRUE(text.ends_with("---\nMet at school.\n\n  indented\n")) << text;

  EXPECT_EQ(error_of(update_entity_field("people", "bob", "name", "x")),
            R"(Field 'name' is not editable. Allowed fields: ["relationship_to_user", "is_me", )"
            R"("aliases", "groups", "group_type", "primary_owner"])");
  // Front matter that does not parse is refused, because a single field cannot be set in it
  // without losing the rest.
  write_file(people / "bad.md", "---\na: [unclosed\n---\n");
  EXPECT_TRUE(error_of(update_entity_field("people", "bad", "is_me", "true"))
                  .starts_with("Failed to parse YAML: "));
}

TEST_F(EntityNotesEdit, BodyIsReplacedAndFrontMatterKeptByteForByte) {
  // The comment and the uneven spacing would be lost if the front matter were parsed and written
  // out again, so they show that it is copied as it stands.
  const std::string head = "---\n# mine\nslug: bob\nname:   Bob   # spaced\n---\n";
  const fs::path note = write_file(people / "bob.md", head + "old\n");
  // The new text is trimmed and then set between one blank line and one final line break.
  ASSERT_TRUE(replace_entity_note_body("people", "bob", "\n\n New text \n\n"));
  EXPECT_EQ(test::read_file(note), head + "\nNew text\n");
  // A blank body takes the same path: the trimmed text is empty, so just the two line breaks
  // around it remain.
  ASSERT_TRUE(replace_entity_note_body("people", "bob", "  \n"));
  EXPECT_EQ(test::read_file(note), head + "\n\n");
  write_file(people / "plain.md", "no front matter\n");
  EXPECT_EQ(error_of(replace_entity_note_body("people", "plain", "x")),
            "Failed to parse frontmatter: No frontmatter found in markdown");
  // The refused edit left the file as it was.
  EXPECT_EQ(test::read_file(people / "plain.md"), "no front matter\n");
}

TEST_F(EntityNotesEdit, APersonsRelationshipReachesTheirPartyFileOnTheLifeMap) {
  const fs::path parties = root() / "vault/Notes/quillmere/maps/life/parties";
  const fs::path who = root() / "vault/Notes/quillmere/who";
  write_file(people / "ann.md", "---\nname: Ann\nslug: ann\n---\nAbout Ann.\n");
  // One call writes in three places: the field in Ann's note, a who record for her and a dated log
  // entry in her party file.
  ASSERT_EQ(error_of(update_entity_field("people", "ann", "relationship_to_user", "Sister")), "<ok>");
  // A person not on the map yet is added from the note's name.
  EXPECT_EQ(test::read_file(who / "ann.md"), "---\nrecord: who\ntype: person\nname: Ann\n---\n");
  const std::string party = test::read_file(parties / "ann.md");
  EXPECT_TRUE(party.starts_with("---\nrecord: party\nwho: ann\n")) << party;
  EXPECT_NE(party.find(" \u00b7 Sister \u2014 source: said:person "), std::string::npos) << party;

  // Without a person note: the party file takes it, or nothing does.
  ASSERT_EQ(error_of(update_entity_field("people", "ann-2", "relationship_to_user", "Friend")),
            "Entity file not found: people/ann-2.md");
  // The failed update left no party file behind for a person nobody knows.
  EXPECT_FALSE(fs::exists(parties / "ann-2.md"));
  write_file(parties / "bo.md", "---\nrecord: party\nwho: bo\n---\n\n## Log\n");
  // Bo has a party file but no person note, and that is enough for the update to succeed.
  ASSERT_EQ(error_of(update_entity_field("people", "bo", "relationship_to_user", "colleague")), "<ok>");
  EXPECT_NE(test::read_file(parties / "bo.md").find("colleague \u2014 source"), std::string::npos);

  // A person the month notes name reaches the map once it has caught up; a
  // note whose name is blank adds nobody.
  write_file(root() / "vault/Notes/life/months/2024/03.md", "---\npeople:\n  - {name: Dee, slug: dee}\n---\n");
  // Dee has neither a person note nor a party file. The month note is the one place that names
  // her, so the map has to take her in from there before the relationship can be logged.
  ASSERT_EQ(error_of(update_entity_field("people", "dee", "relationship_to_user", "cousin")), "<ok>");
  EXPECT_NE(test::read_file(parties / "dee.md").find("cousin \u2014 source"), std::string::npos);
  write_file(people / "eve.md", "---\nname: '  '\n---\n");
  // The note itself still takes the value, so the call succeeds although the map gets nothing.
  ASSERT_EQ(error_of(update_entity_field("people", "eve", "relationship_to_user", "aunt")), "<ok>");
  EXPECT_FALSE(fs::exists(parties / "eve.md"));
  EXPECT_NE(test::read_file(people / "eve.md").find("relationship_to_user: aunt"), std::string::npos);

  // Blank relationships, other fields and other types stay off the map.
  const std::string before = test::read_file(parties / "ann.md");
  // A blank relationship is accepted as an edit of the note but adds no log entry, so the party
  // file must stay equal to the copy taken above.
  ASSERT_EQ(error_of(update_entity_field("people", "ann", "relationship_to_user", "   ")), "<ok>");
  ASSERT_EQ(error_of(update_entity_field("people", "ann", "aliases", "Annie")), "<ok>");
  EXPECT_EQ(test::read_file(parties / "ann.md"), before);
  // A place with the slug of a known person must not fall back to that person's party file, so
  // this fails like any missing note.
  EXPECT_EQ(error_of(update_entity_field("places", "ann", "relationship_to_user", "Sister")),
            "Entity file not found: places/ann.md");
}

}  // namespace
}  // namespace qm::entities
