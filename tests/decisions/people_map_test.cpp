#include "decisions/people_map.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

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

TEST(PeopleMap, SeedsFromTheArchive) {
  ArchivePerson child{"Leo", std::nullopt, std::nullopt, std::nullopt, "2019-05-02T10:00:00", std::nullopt, {}, 30, true};
  ArchivePerson friend_{"Mia Berg", std::string("mia"), std::string("friend"), std::string("from the\nclimbing gym"),
                        std::nullopt, std::nullopt, {"2024-01", "2024-03"}, 10, false};
  ArchivePerson few{"Sam", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, 9, false};
  ArchivePerson writer{"Ola", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       {"2023-01", "2023-02", "2023-05"}, 0, false};
  ArchivePerson one{"Uno", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "2020-02-02", {}, 1, false};
  const auto files = seed_from_archive({child, friend_, few, writer, one, child}, std::nullopt, {party_path("uno")},
                                       "2026-01-01");
  auto text_of = [&](const std::string& path) {
    auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == path; });
    return it == files.end() ? std::string("(none)") : it->second;
  };
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0], (NewFile{map_path(), "---\nrecord: map\nname: You\n---\n"}));
  // Who files come before party files, person by person; Uno's party exists.
  EXPECT_EQ(files[1].first, who_path("leo"));
  EXPECT_EQ(files[2].first, party_path("leo"));
  EXPECT_EQ(text_of(party_path("uno")), "(none)");
  EXPECT_EQ(text_of(who_path("uno")), "---\nrecord: who\ntype: person\nname: Uno\n---\n");
  EXPECT_EQ(text_of(party_path("leo")),
            "---\nrecord: party\nwho: leo\nkind: family\nsector: family\nidentity: ours\n---\n\n## Log\n\n"
            "- 2019-05-02 \u00b7 appeared \u00b7 In 30 photos \u2014 source: file:Registry/people/leo.md\n"
            "- 2019-05-02 \u00b7 family \u00b7 Your child \u2014 source: file:Registry/people/leo.md\n");
  // A friend with 10 photos of a highest 30 is often there; one with 9 is not.
  EXPECT_EQ(text_of(party_path("mia")),
            "---\nrecord: party\nwho: mia\nkind: friend\nsector: friends\nidentity: ours\n---\n\n## Log\n\n"
            "- 2024-01-01 \u00b7 appeared \u00b7 In 10 photos \u2014 source: file:Registry/people/mia.md\n"
            "- 2024-03-01 \u00b7 friend \u00b7 from the climbing gym \u2014 source: file:Registry/people/mia.md\n"
            "- 2024-03-01 \u00b7 often \u00b7 In 2 of your months, 10 photos \u2014 source: "
            "file:Registry/people/mia.md\n");
  EXPECT_EQ(text_of(party_path("sam")).find("often"), std::string::npos);
  EXPECT_NE(text_of(party_path("sam")).find("2026-01-01 \u00b7 appeared \u00b7 In 9 photos"), std::string::npos);
  const std::string ola = text_of(party_path("ola"));
  EXPECT_NE(ola.find("- 2023-01-01 \u00b7 appeared \u00b7 In 3 months you wrote"), std::string::npos) << ola;
  EXPECT_NE(ola.find("- 2023-05-01 \u00b7 around \u00b7 In a month you wrote"), std::string::npos) << ola;
  EXPECT_NE(ola.find("often \u00b7 In 3 of your months, 0 photos"), std::string::npos) << ola;
  // A named user names the map; nothing is made twice.
  const auto again = seed_from_archive({one}, std::string("Kim\nLee"), {}, "2026-01-01");
  EXPECT_EQ(again[0].second, "---\nrecord: map\nname: Kim Lee\n---\n");
  EXPECT_NE(again[2].second.find("In 1 photo \u2014"), std::string::npos);
}

TEST(PeopleMap, HowTheUserKnowsAPerson) {
  const std::string head = "---\nrecord: party\nwho: p\nkind: colleague\n---\n\n## Log\n\n";
  struct Case {
    std::string log;
    std::optional<HowWeKnow> expected;
  };
  const Case cases[] = {
      {"- 2024-01-01 \u00b7 appeared \u00b7 Named in your first answer \u2014 source: file:Notes/setup.md\n", std::nullopt},
      {"- 2024-01-01 \u00b7 around \u00b7 Named in your first answer \u2014 source: file:Notes/setup.md\n",
       HowWeKnow{"2024-01-01", "a colleague"}},
      {"- 2024-02-02 \u00b7 note \u00b7  \u2014 source: said:person 2024-02-02\n", HowWeKnow{"2024-02-02", "someone they met"}},
      {"- 2024-02-02 \u00b7 friend \u00b7 we climb \u2014 source: said:person 2024-02-02\n"
       "- 2024-03-03 \u00b7 note \u00b7 lent me a ladder \u2014 source: said:person 2024-03-03\n",
       HowWeKnow{"2024-03-03", "in their words: \"lent me a ladder\""}},
      {"- 2024-02-02 \u00b7 family \u00b7 my aunt \u2014 source: said:person 2024-02-02\n",
       HowWeKnow{"2024-02-02", "family; in their words: \"my aunt\""}},
      {"- 2024-02-02 \u00b7 often \u00b7 x \u2014 source: file:Registry/people/p.md\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(how_we_know(head + c.log), c.expected) << c.log;
}

TEST(PeopleMap, PeopleOfASpanAndTheirSection) {
  std::vector<ArchivePerson> people;
  for (int i = 0; i < 45; ++i)
    people.push_back({fmt::format("P{:02}", i), std::nullopt, std::string("neighbour"), std::nullopt, std::nullopt,
                      std::nullopt, {"2024-01"}, 0, false});
  people.push_back({"Zed", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    {"2023-12", "2024-01", "2024-02", "2024-06"}, 0, true});
  people.push_back({"Ann", std::nullopt, std::string("cousin"), std::nullopt, std::nullopt, std::nullopt, {"2024-01"}, 0, false});
  const std::vector<VaultText> files = {
      {party_path("ann"), "---\nkind: family\n---\n## Log\n- 2024-05-05 \u00b7 family \u00b7 my cousin \u2014 source: said:person 2024-05-05\n"},
      {party_path("kai"), "## Log\n- 2024-04-04 \u00b7 close \u00b7  \u2014 source: said:person 2024-04-04\n"},
      {"Notes/quillmere/maps/other/parties/x.md", "- 2024-04-04 \u00b7 close \u00b7  \u2014 source: said:person 2024-04-04\n"},
      {who_path("kai"), "---\nname: Kai\n  Lind\n---\n"},
  };
  const auto lines = people_in_span(files, people, MonthSpan{"2024-01", "2024-02"});
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines[0], (PersonLine{"Zed", "zed", "their own child", std::nullopt, 2}));
  // Of equal months, the one the user spoke of comes first.
  EXPECT_EQ(lines[1], (PersonLine{"Ann", "ann", "family; in their words: \"my cousin\"", "2024-05-05", 1}));
  EXPECT_EQ(lines[2].name, "P00");
  EXPECT_EQ(people_in_span(files, {}, std::nullopt),
            (std::vector<PersonLine>{{"Kai", "kai", "close to them", "2024-04-04", 0},
                                     {"ann", "ann", "family; in their words: \"my cousin\"", "2024-05-05", 0}}));
  EXPECT_EQ(people_section({}), "");
  const std::string section = people_section({lines[0], lines[1]});
  EXPECT_TRUE(section.starts_with("### Who these people are to the person\nRead this before you write."));
  EXPECT_NE(section.find("\n- Zed (`zed`): their own child\n- Ann (`ann`): family; in their words: \"my cousin\" "
                         "(they said so, 2024-05-05)\nWhen the person tells you"),
            std::string::npos)
      << section;
}

}  // namespace
}  // namespace qm::people_map
