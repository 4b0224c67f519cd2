#include "decisions/people_map.hpp"

#include <gtest/gtest.h>

namespace qm::people_map {
namespace {

TEST(PeopleMap, OneLineAndFrontMatter) {
  EXPECT_EQ(to_one_line(" She said\r\nhi \u2014 twice \n"), "She said  hi - twice");
  EXPECT_EQ(set_front_matter_field("---\r\nkind: other\r\n---\r\nBody\r\n", "kind", "friend"),
            "---\nkind: friend\n---\nBody\n");
  EXPECT_EQ(set_front_matter_field("---\nwho: a\n---\nkind: x\n", "kind", "friend"),
            "---\nwho: a\nkind: friend\n---\nkind: x\n");
  EXPECT_EQ(set_front_matter_field("no front matter\n", "kind", "x"), "no front matter\n");
  EXPECT_EQ(set_front_matter_field("---\nwho: a\n", "kind", "x"), "---\nwho: a\n");
}

TEST(PeopleMap, AppendsToTheLog) {
  EXPECT_EQ(append_log("---\nwho: a\n---\nNotes", "note", std::nullopt, std::nullopt, "hi", "2026-03-01"),
            "---\nwho: a\n---\nNotes\n\n## Log\n- 2026-03-01 \u00b7 note \u00b7 hi \u2014 source: said:person "
            "2026-03-01\n");
  EXPECT_EQ(append_log("---\nwho: a\n---\n\n## Log\n\n- old\n\n\n## Other\ntext\n", "note", std::nullopt, std::nullopt,
                       "new", "d"),
            "---\nwho: a\n---\n\n## Log\n\n- old\n- d \u00b7 note \u00b7 new \u2014 source: said:person d\n\n## Other\n"
            "text\n");
  const std::string party = new_person_files("ana", "Ana")[1].second;
  const std::string close = say_with_relation(party, PersonRelation::Close, "my best friend", "d");
  EXPECT_NE(close.find("kind: other\nsector: elsewhere"), std::string::npos);
  EXPECT_NE(close.find("\u00b7 close \u00b7 my best friend"), std::string::npos);
  const std::string known = say_with_relation(party, PersonRelation::Acquaintance, "met once", "d");
  EXPECT_NE(known.find("\u00b7 note \u00b7 met once"), std::string::npos);
  const std::string sister = say_in_words(party, "my sister", "d");
  EXPECT_NE(sister.find("kind: family\nsector: family"), std::string::npos);
  const std::string party_met = say_in_words(party, "met at a party", "d");
  EXPECT_NE(party_met.find("kind: other\nsector: elsewhere"), std::string::npos);
  EXPECT_NE(party_met.find("\u00b7 note \u00b7 met at a party"), std::string::npos);
}

TEST(PeopleMap, RelationsFromWords) {
  EXPECT_EQ(relation_from_words("my sister"), PersonRelation::Family);
  EXPECT_EQ(relation_from_words("our new neighbours"), PersonRelation::Neighbour);
  EXPECT_EQ(relation_from_words("a friend from work"), PersonRelation::Colleague);
  EXPECT_EQ(relation_from_words("business partner"), PersonRelation::Colleague);
  EXPECT_EQ(relation_from_words("my partner"), PersonRelation::Family);
  EXPECT_EQ(relation_from_words("their long term partner"), PersonRelation::Family);
  EXPECT_FALSE(relation_from_words("met at a party"));
  EXPECT_EQ(relation_category(std::string("friend"), std::string("from the gym"), false), RelationCategory::Friend);
  EXPECT_EQ(relation_category(std::string("colleague"), std::nullopt, false), RelationCategory::Other);
  EXPECT_EQ(relation_category(std::nullopt, std::nullopt, true), RelationCategory::Family);
}

TEST(PeopleMap, SeedsFromTheSetupAnswer) {
  const auto named = named_in_setup("Intro\n - named: Anna = Family; Bob; Anna; \"*Me*\"; " + std::string(61, 'x') +
                                    "; Cy = Unknown\n- named: Later\n");
  EXPECT_EQ(named, (std::vector<NamedPerson>{{"Anna", PersonRelation::Family},
                                             {"Bob", std::nullopt},
                                             {"Anna", std::nullopt},
                                             {"Me", std::nullopt},
                                             {"Cy", std::nullopt}}));
  const auto files = seed_from_setup(named, std::string("Me"), {who_path("bob")}, "2026-03-01");
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].first, "Notes/quillmere/who/anna.md");
  EXPECT_EQ(files[1], (NewFile{"Notes/quillmere/maps/life/parties/anna.md",
                               "---\nrecord: party\nwho: anna\nkind: family\nsector: family\nidentity: ours\n---\n\n"
                               "## Log\n\n- 2026-03-01 \u00b7 family \u00b7 Named in your first answer \u2014 source: "
                               "file:Notes/setup.md\n"}));
  EXPECT_EQ(files[2].first, party_path("bob"));
  EXPECT_NE(files[2].second.find("kind: other\nsector: elsewhere"), std::string::npos);
  EXPECT_NE(files[2].second.find("\u00b7 appeared \u00b7"), std::string::npos);
  EXPECT_EQ(files[3].first, who_path("cy"));
  EXPECT_TRUE(seed_from_setup(named, std::nullopt, {party_path("anna"), party_path("bob"), party_path("me"),
                                                    party_path("cy")},
                              "d")
                  .empty());
  EXPECT_TRUE(named_in_setup("nobody named").empty());
}

}  // namespace
}  // namespace qm::people_map
