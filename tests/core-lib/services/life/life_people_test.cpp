// The people list from entity notes and month notes.

#include "services/life/life_people.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "services/life/life_months.hpp"
#include "support/test_env.hpp"

namespace qm::life_people {
namespace {

// Works in a temporary root. The tests write entity notes and month notes as plain files, and both
// readers take them from disk.
class LifePeopleTest : public test::TempEnvTest {
 protected:
  std::filesystem::path registry() const { return root() / "vault/Registry"; }
  std::filesystem::path months() const { return root() / "vault/Notes/life/months"; }
  // Reads both folders again on each call, so notes written between two calls count. Comparing
  // JSON also pins field order and nulls.
  std::string people_json() {
    return codec::to_json(list_people(registry(), life_months::list_month_entries(months())));
  }
};

TEST_F(LifePeopleTest, EntityNotesAndMonthMentionsMerge) {
  write_file("vault/Registry/me/people/anna.md",
             "---\nname: Anna\nrelationship_to_user: \" Child \"\nphoto_count: 12\nfirst_seen: "
             "'2019'\nbest_photo_uuid: P1\n---\n");
  // The quoted photo_count gives 0, not 7, and the slug comes from the note instead of the file
  // name.
  write_file("vault/Registry/me/people/bo.md", "---\nname: Bo\nslug: bo-b\nphoto_count: \"7\"\n---\n");
  write_file("vault/Registry/me/people/me.md", "---\nname: Me\nis_me: true\n---\n");
  write_file("vault/Registry/me/people/noname.md", "---\nslug: x\n---\n");
  write_file("vault/Registry/me/people/plain.md", "no front matter\n");
  // A negative photo_count becomes 0. With no slug in the note, the file name supplies cy.
  write_file("vault/Registry/work/people/cy.md", "---\nname: cy\nphoto_count: -3\n---\n");
  // " Bo " matches by trimmed name, and Someone matches the same note by slug regardless of case,
  // yet 2024-03 is listed once. The mention of Me does not join the is_me note; it becomes a
  // person without a slug.
  write_file("vault/Notes/life/months/2024/03.md",
             "---\npeople:\n  - \" Bo \"\n  - {name: Someone, slug: BO-B, role: friend}\n  - Me\n"
             "  - {name: Dee, slug: dee}\n  - {name: Anna, child: yes}\n---\n");
  // Dee has no entity note, so a shared slug does not merge Other into her. Bo's role from this
  // later month replaces friend.
  write_file("vault/Notes/life/months/2024/05.md",
             "---\npeople:\n  - {name: Bo, role: neighbour}\n  - {name: Other, slug: dee}\n  - Bo\n---\n");
  write_file("vault/Notes/life/months/2024/13.md", "---\npeople: [Ghost]\n---\n");
  // More months come first: Bo has two, cy has none and comes last. Notes without a name, and
  // month 13, leave no trace.
  EXPECT_EQ(
      people_json(),
      R"({"me":{"name":"Me","slug":"me","relationship":null,"photo_count":0,"first_seen":null,"last_seen":null,"best_photo":null,"months":[],"role":null,"child":false},"people":[)"
      R"({"name":"Bo","slug":"bo-b","relationship":null,"photo_count":0,"first_seen":null,"last_seen":null,"best_photo":null,"months":["2024-03","2024-05"],"role":"neighbour","child":false},)"
      R"({"name":"Anna","slug":"anna","relationship":"Child","photo_count":12,"first_seen":"2019","last_seen":null,"best_photo":"P1","months":["2024-03"],"role":null,"child":true},)"
      R"({"name":"Dee","slug":"dee","relationship":null,"photo_count":0,"first_seen":null,"last_seen":null,"best_photo":null,"months":["2024-03"],"role":null,"child":false},)"
      R"({"name":"Me","slug":null,"relationship":null,"photo_count":0,"first_seen":null,"last_seen":null,"best_photo":null,"months":["2024-03"],"role":null,"child":false},)"
      R"({"name":"Other","slug":"dee","relationship":null,"photo_count":0,"first_seen":null,"last_seen":null,"best_photo":null,"months":["2024-05"],"role":null,"child":false},)"
      R"({"name":"cy","slug":"cy","relationship":null,"photo_count":0,"first_seen":null,"last_seen":null,"best_photo":null,"months":[],"role":null,"child":false}]})");
}

TEST_F(LifePeopleTest, NoRegistryAndAtMostEightPeopleAMonth) {
  EXPECT_EQ(people_json(), R"({"me":null,"people":[]})");
  // Nine names and a blank: the blank takes no place, so a to h fill the eight and i is dropped.
  write_file("vault/Notes/life/months/2024/01.md",
             "---\npeople: [a, b, c, '', d, e, f, g, h, i]\n---\n");
  const auto answer = list_people(registry(), life_months::list_month_entries(months()));
  ASSERT_EQ(answer.people.size(), 8u);
  EXPECT_EQ(answer.people.back().name, "h");
}

}  // namespace
}  // namespace qm::life_people
