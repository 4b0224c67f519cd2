/*
 * Builds the fixed texts of the map screens, one set per edition that has a map. map_wording picks
 * a builder by edition and returns a fresh set; two of the builders start from revenue, which
 * fills what they have in common, and then add or replace fields. Words in braces, such as {n},
 * {name} and {paying}, are placeholders kept here as literal text, so their spelling must stay the
 * same across the sets. Fields a builder does not set keep the defaults of MapWording.
 */
#include "decisions/map_wording.hpp"

namespace qm::map_wording {
namespace {

using product_editions::Edition;

MapWording life_archive() {
  MapWording w;
  w.edition = "quillmere";
  w.ring_word = {"ring", "rings"};
  w.map_word = {"map", "maps"};
  w.party_word = {"person", "people"};
  // From the loosest tie to the closest. ring_hints follows the same order, one hint per ring, so
  // a ring added or moved here needs the same change there.
  w.ring_names = {"Acquaintances", "People around you", "Friends", "Inner circle", "Family"};
  w.ring_hints = std::vector<std::string_view>{"in your photos now and then", "at work, nearby, or in a month you wrote",
                                               "a friend", "close to you, or in many of your months", "family"};
  // The first of each pair is the key, the second the text shown. sector_hints repeats these five
  // keys, and kind_labels and kind_singular_labels share another five, so a key renamed in one
  // list must be renamed in its partner.
  w.sector_labels = {{"family", "Family"}, {"friends", "Friends"}, {"work", "Work"},
                     {"neighbourhood", "Neighbourhood"}, {"elsewhere", "Elsewhere"}};
  w.sector_hints = {{"family", "The people you grew up with and made"},
                    {"friends", "The people you chose"},
                    {"work", "The people you work with"},
                    {"neighbourhood", "The people where you live"},
                    {"elsewhere", "Everyone else"}};
  w.kind_labels = {{"family", "Family"}, {"friend", "Friends"}, {"colleague", "Colleagues"},
                   {"neighbour", "Neighbours"}, {"other", "Others"}};
  w.kind_singular_labels = {{"family", "Family"}, {"friend", "Friend"}, {"colleague", "Colleague"},
                            {"neighbour", "Neighbour"}, {"other", "Other"}};
  w.view_labels = {{"map", "People"}, {"stages", "Closeness"}, {"network", "Connections"},
                   {"lifelines", "Timeline"}, {"board", "Notes"}};
  w.ask_placeholder = "Tell it who someone is, or ask about the people in your life\u2026";
  w.no_count_text = "Nobody from your archive is on the map yet.";
  w.count_one = "{n} person in your life";
  w.count_many = "{n} people in your life";
  w.new_label = "First seen";
  return w;
}

// What Leadloom and The Salesmith share.
MapWording revenue(std::string_view edition) {
  MapWording w;
  // Both callers pass a literal, which lives as long as the program, so it holds good whether
  // MapWording copies it or only refers to it.
  w.edition = edition;
  w.ring_word = {"ring", "rings"};
  w.map_word = {"map", "maps"};
  w.party_word = {"person or organisation", "people and organisations"};
  w.at_least = "At least ";
  return w;
}

MapWording leadloom() {
  MapWording w = revenue("leadloom");
  w.ring_names = {"Unaware", "Touched",   "Engaged",    "Considering", "Invested",
                  "Started", "Returning", "Successful", "Ambassador"};
  w.sector_labels = {{"organic", "Organic"}, {"audience", "Audience"}, {"team", "Team"},
                     {"referrals", "Referrals"}, {"partner_sales", "Partner sales"}, {"paid", "Paid"}};
  w.sector_hints = {{"organic", "People find you"},
                    {"audience", "Your list and followers"},
                    {"team", "Everyone\u2019s own relationships"},
                    {"referrals", "Customers bring friends"},
                    {"partner_sales", "Companies sell you, for a cut"},
                    {"paid", "You buy reach"}};
  // Order counts: map_labels::head_buttons makes buttons for the first four entries of the list it
  // gets, so with this one "press" and "other" would have none.
  w.kind_labels = {{"customer", "Customers"}, {"partner", "Partners"}, {"investor", "Investors"},
                   {"tester", "Testers"},     {"press", "Press"},       {"other", "Others"}};
  w.kind_singular_labels = {{"customer", "Customer"}, {"partner", "Partner"}, {"investor", "Investor"},
                            {"tester", "Tester"},     {"press", "Press"},     {"other", "Other"}};
  w.view_labels = {{"map", "Radar"}, {"stages", "Stages"}, {"network", "Paths"}, {"lifelines", "Timeline"},
                   {"board", "Commitments"}};
  w.ask_placeholder = "Ask anything about {name}, or tell it what to build next\u2026";
  w.paying_heading = "Who pays";
  w.open_inner_label = "Open the inner rings";
  // Counted from 0, rings 5 to 8 are the last four of ring_names, Started to Ambassador. The
  // numbers are plain text and do not follow a change to that list.
  w.inner_rings_label = "USING IT \u00b7 5\u20138";
  w.outer_ring_label = "UNAWARE \u00b7 TAM";
  w.market_heading = "THE MARKET: UNKNOWN \u00b7 TELL IT WHO YOUR MARKET IS";
  w.no_count_text = "How many people use {name} is not known yet.";
  w.count_one = "{n} person uses {name}";
  w.count_many = "{n} people use {name}";
  // Continues count_one or count_many, hence the leading semicolon: "12 people use {name}; none of
  // them pay yet." This variant ends the sentence, while some_pay leaves it open.
  w.none_pay = "; none of them pay yet.";
  w.some_pay = "; {paying} of them pay";
  w.new_label = "Sign-ups";
  return w;
}

MapWording salesmith() {
  MapWording w = revenue("salesmith");
  // Replaces the "ring" that revenue has put in, so it must come after that call.
  w.ring_word = {"stage", "stages"};
  w.ring_names = {"Not in touch", "Contacted",   "In conversation", "Considering",    "Committed",
                  "Started",      "Coming back", "Delivered",       "Recommends you"};
  w.ring_hints = std::vector<std::string_view>{
      "not in touch yet",          "written, called or met once",     "replying, a meeting held",
      "a proposal, a pilot, a price discussed", "signed, agreed, a start date set", "the work has begun",
      "a second deal, a renewal",  "delivered, the result seen",      "introduces you, sends others"};
  // The same six keys as in leadloom with other words. Passed to map_labels::kind_label, they win
  // over its built-in names, so "organic" reads "Came to you" and not "Organic".
  w.sector_labels = {{"organic", "Came to you"}, {"audience", "Your audience"}, {"team", "Your team"},
                     {"referrals", "Introductions"}, {"partner_sales", "Through partners"}, {"paid", "Paid"}};
  w.sector_hints = {{"organic", "They found you and got in touch"},
                    {"audience", "People who follow you"},
                    {"team", "Everyone\u2019s own relationships"},
                    {"referrals", "Clients and contacts introduce you"},
                    {"partner_sales", "Companies bring you deals, for a cut"},
                    {"paid", "Events, ads and sponsorships you pay for"}};
  w.kind_labels = {{"customer", "Clients"}, {"partner", "Partners"}, {"investor", "Investors"},
                   {"tester", "Pilots"},    {"press", "Press"},       {"other", "Others"}};
  w.kind_singular_labels = {{"customer", "Client"}, {"partner", "Partner"}, {"investor", "Investor"},
                            {"tester", "Pilot"},    {"press", "Press"},     {"other", "Other"}};
  w.view_labels = {{"map", "Map"}, {"stages", "Pipeline"}, {"network", "Connections"}, {"lifelines", "Timeline"},
                   {"board", "Promises"}};
  w.ask_placeholder = "Ask anything about {name}, or tell it what to do next\u2026";
  w.paying_heading = "Who has paid";
  w.open_inner_label = "Open the inner stages";
  w.inner_rings_label = "WORKING WITH YOU \u00b7 5\u20138";
  w.outer_ring_label = "NOT IN TOUCH";
  w.market_heading = "THE MARKET: UNKNOWN \u00b7 TELL IT WHO YOU SELL TO";
  w.no_count_text = "How many clients work with {name} is not known yet.";
  w.count_one = "{n} client works with {name}";
  w.count_many = "{n} clients work with {name}";
  w.none_pay = "; none of them have paid yet.";
  w.some_pay = "; {paying} of them have paid";
  w.new_label = "New contacts";
  w.meetings = true;
  return w;
}

}  // namespace

std::optional<MapWording> map_wording(Edition edition) {
  switch (edition) {
    case Edition::Quillmere: return life_archive();
    case Edition::Leadloom: return leadloom();
    case Edition::Salesmith: return salesmith();
    // Listed by name and not through a default, so a compiler that warns about unhandled
    // enumerators points at an edition added later. These four give none, which callers must check
    // for.
    case Edition::Scribewell:
    case Edition::Tallyhand:
    case Edition::Tendwell:
    case Edition::Coinwise: break;
  }
  return std::nullopt;
}

}  // namespace qm::map_wording
