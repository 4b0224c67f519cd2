// Entity note files: the slug of a name, the file a slug uses, the note's
// text, and the writer that keeps what others put into a note.

#include "services/entities/entity_notes.hpp"

#include <gtest/gtest.h>

#include "records/entity_frontmatter.hpp"
#include "support/test_env.hpp"
#include "utils/slug.hpp"

namespace qm::entity_notes {
namespace {
namespace fs = std::filesystem;
using entity_frontmatter::PersonEntityFrontmatter;

// The transliteration is ICU's: this table pins what it gives.
TEST(EntitySlug, GoldenTable) {
  // The views matter for the entry with a NUL byte: the length of 3 is given by hand, since a
  // plain literal would stop after "a". Runs of other characters collapse into one hyphen and none
  // is left at the ends, so a path such as "../etc/passwd" cannot keep its slashes. A name of pure
  // punctuation gives an empty slug.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Anna-Liisa", "anna-liisa"},
      {"  Hello, World! ", "hello-world"},
      {"A  &  B", "a-b"},
      {"Straße", "strasse"},
      {"Zoë", "zoe"},
      {"Zoe\xcc\x88", "zoe"},  // a combining diaeresis
      {"Ørjan Łódź", "orjan-lodz"},
      {"Москва", "moskva"},
      {"Ἀθῆναι", "athenai"},
      {"José Müller-Lüdenscheidt", "jose-muller-ludenscheidt"},
      {"--Mary  Ann--", "mary-ann"},
      {"../etc/passwd", "etc-passwd"},
      {std::string_view("a\0b", 3), "a-b"},
      {"!!! ...", ""},
      {"R2-D2", "r2-d2"},
      {"😀 Smile", "smile"},
  };
  for (auto [name, slug] : cases) EXPECT_EQ(slug::slugify_ascii(name), slug) << name;
}

class EntityNoteFiles : public test::TempEnvTest {};

// Walks through anna.md, anna-2.md and anna-3.md. A file is reused when its own slug matches and
// passed over otherwise, including when it cannot be parsed, so a hand-made note is not
// overwritten.
TEST_F(EntityNoteFiles, SlugFileIsReusedOrNumberedPastHandNotes) {
  const fs::path people = root() / "people";
  fs::create_directories(people);
  EXPECT_EQ(entity_note_path_for_slug(people, "anna"), people / "anna.md");
  write_file(people / "anna.md", "---\nentity_type: person\nname: Anna\nslug: anna\n---\n");
  EXPECT_EQ(entity_note_path_for_slug(people, "anna"), people / "anna.md");
  // A hand-made note of another slug, one without, one that does not parse.
  for (std::string other : {"slug: anne\n", "name: Anna\n", "a: [unclosed\n"}) {
    write_file(people / "anna.md", "---\n" + other + "---\nMy notes.\n");
    EXPECT_EQ(entity_note_path_for_slug(people, "anna"), people / "anna-2.md") << other;
  }
  write_file(people / "anna-2.md", "---\nslug: anna\n---\n");
  EXPECT_EQ(entity_note_path_for_slug(people, "anna"), people / "anna-2.md");
  write_file(people / "anna-2.md", "---\nslug: other\n---\n");
  EXPECT_EQ(entity_note_path_for_slug(people, "anna"), people / "anna-3.md");
  // An empty slug is not refused here and gives the bare name ".md", so callers must sort out
  // empty slugs first.
  EXPECT_EQ(entity_note_path_for_slug(people, ""), people / ".md");
}

TEST(EntityNoteText, RecordYamlAndTrimmedBody) {
  PersonEntityFrontmatter p;
  // A name of digits has to be quoted in the YAML, or it would read back as a number. The photo
  // count of zero is set and therefore written, unlike the fields left unset.
  p.name = "1984";
  p.slug = "1984";
  p.photo_count = 0;
  p.aliases = {"Big Brother"};
  const std::string head =
      "---\nentity_type: person\nname: '1984'\nslug: '1984'\naliases:\n- Big Brother\n"
      "photo_count: 0\nconfidence: high\n---\n";
  EXPECT_EQ(render_entity_note(p, "\n\n  Text  \n"), head + "\nText\n");
  EXPECT_EQ(render_entity_note(p, "  \n"), head);
  // Cuts the four characters of the opening dashes line and the four of the closing one, leaving
  // pure YAML for the round trip.
  auto back = codec::from_yaml<PersonEntityFrontmatter>(
      head.substr(4, head.size() - 8));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(codec::from_yaml<PersonEntityFrontmatter>("name: a\nslug: a\nconfidence: high\n")
                .error()
                .display(),
            "missing field `entity_type` at line 1 column 1");
}

TEST_F(EntityNoteFiles, WriterKeepsForeignKeysAndSkipsUnchangedText) {
  const fs::path note = root() / "sources" / "apple-photos.md";
  // The keys of the record type are the ones the writer may replace or drop. Anything else in the
  // file's front matter belongs to someone else.
  const auto owned = frontmatter_keys::owned_keys<PersonEntityFrontmatter>();
  const std::string first = "---\nentity_type: person\nname: A\nslug: a\nconfidence: high\n---\n";
  auto created = write_entity_note(note, first, owned);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(*created, Written::Created);
  EXPECT_EQ(*write_entity_note(note, first, owned), Written::Unchanged);

  // Someone adds a key of their own (with a comment) and a body line.
  write_file(note, "---\nentity_type: person\nname: Old\nslug: a\nmy_key: [1, 2]  # mine\n"
                   "confidence: low\n---\nBody.\n");
  const std::string next = "---\nentity_type: person\nname: B\nslug: a\nconfidence: high\n---\n";
  // The name and confidence are replaced, and my_key moves behind the owned keys with its comment
  // intact. The body line goes, because the new text has no body.
  EXPECT_EQ(*write_entity_note(note, next, owned), Written::Updated);
  const std::string kept =
      "---\nentity_type: person\nname: B\nslug: a\nconfidence: high\nmy_key: [1, 2]  # mine\n---\n";
  EXPECT_EQ(test::read_file(note), kept);
  // The file now differs from `next` by the foreign key, yet the result is Unchanged: the
  // comparison is made after merging, not with the raw input.
  EXPECT_EQ(*write_entity_note(note, next, owned), Written::Unchanged);
}

}  // namespace
}  // namespace qm::entity_notes
