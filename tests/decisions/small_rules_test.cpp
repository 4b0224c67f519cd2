// The small rules the daemon's services call with plain text: company
// domains and filter, the map pause flag, terminal text, attachment names.
#include <gtest/gtest.h>

#include "decisions/answer_attachment.hpp"
#include "decisions/company_match.hpp"
#include "decisions/map_pause.hpp"
#include "decisions/pane_text.hpp"

namespace qm {
namespace {

TEST(CompanyMatch, NormalisesDomains) {
  using company_match::normalise_domain;
  // Scheme, login, www prefix, port, path, query and fragment all go, and the rest is lower-cased.
  EXPECT_EQ(normalise_domain(" HTTPS://me:pw@WWW.Example.COM:8443/a?b#c "), "example.com");
  EXPECT_EQ(normalise_domain("anna@firm.se"), "firm.se");
  EXPECT_EQ(normalise_domain("firm.se.."), "firm.se");
  EXPECT_EQ(normalise_domain("www."), "www");  // keeps its prefix; only its dot goes
  EXPECT_EQ(normalise_domain("://x.se"), "x.se");
  // The part before :// holds a space and is kept here, while an empty one, as in the case above,
  // is skipped.
  EXPECT_EQ(normalise_domain("my site://x.se"), "my site");
  EXPECT_EQ(normalise_domain(""), "");
}

TEST(CompanyMatch, EveryGivenConditionMustHold) {
  using revenue_map_records::CompanyQuery;
  revenue_map_records::Company acme{};
  acme.name = "Acme V\u00e4xt AB";
  acme.market = "SE";
  acme.registry_id = "556000-1";
  acme.domain = "acme.se";
  acme.sector = "62010";
  acme.size_band = "10-49";
  acme.revenue_band = "1-10M";
  acme.status = "active";
  // Each call starts from a blank query, so conditions do not carry over. acme is captured by
  // reference, so the resets further down are seen by later calls.
  const auto passes = [&](auto set) {
    CompanyQuery query{};
    set(query);
    return company_match::company_matches(acme, query);
  };
  EXPECT_TRUE(passes([](CompanyQuery&) {}));
  EXPECT_TRUE(passes([](CompanyQuery& q) {
    // The name matches on a part of it and ignores case beyond ASCII. The sector matches by
    // prefix, 620 within 62010, and the domain is normalised before it is compared.
    q.name = "V\u00c4XT";
    q.domain = "https://www.acme.se/x";
    q.market = "se";
    q.sector = "620";
  }));
  // An empty domain or registry id sets no condition, unlike an empty market.
  EXPECT_TRUE(passes([](CompanyQuery& q) { q.domain = ""; q.registry_id = ""; }));
  EXPECT_TRUE(passes([](CompanyQuery& q) { q.domain = "https:///"; }));  // no domain in it: no condition
  EXPECT_FALSE(passes([](CompanyQuery& q) { q.market = ""; }));           // an empty market still applies
  EXPECT_FALSE(passes([](CompanyQuery& q) { q.domain = "other.se"; }));
  // A registry id must match whole: 556000 is the start of 556000-1 and still fails.
  EXPECT_FALSE(passes([](CompanyQuery& q) { q.registry_id = "556000"; }));
  EXPECT_FALSE(passes([](CompanyQuery& q) { q.sector = "63"; }));
  EXPECT_FALSE(passes([](CompanyQuery& q) { q.size = "50-249"; }));
  EXPECT_FALSE(passes([](CompanyQuery& q) { q.revenue = "10-50M"; }));
  EXPECT_FALSE(passes([](CompanyQuery& q) { q.status = "dissolved"; }));
  acme.sector.reset();
  acme.market.reset();
  // A company without the field fails a condition on it, even where a known value might have
  // matched.
  EXPECT_FALSE(passes([](CompanyQuery& q) { q.sector = "6"; }));
  EXPECT_FALSE(passes([](CompanyQuery& q) { q.market = "SE"; }));
}

TEST(MapPause, SetsAndRemovesTheFlag) {
  using map_pause::set_paused;
  // Old top-level flags are removed and the new ones go last, so no key appears twice. The
  // indented paused belongs to another key and stays; the space before the colon in paused_at does
  // not hide that key.
  EXPECT_EQ(set_paused("---\ntitle: x\npaused: false\n  paused: nested\npaused_at : old\n---\nBody", true, "t1"),
            "---\ntitle: x\n  paused: nested\npaused: true\npaused_at: t1\n---\nBody");
  // Front matter lines come out with LF, while the text after the closing dashes keeps its own
  // CRLF.
  EXPECT_EQ(set_paused("---\r\ntitle: x\r\npaused: true\r\npaused_at: t\r\n---\r\nBody", false, "t2"),
            "---\ntitle: x\n---\r\nBody");
  EXPECT_EQ(set_paused("---\n---\nBody", true, "t"), "---\npaused: true\npaused_at: t\n---\nBody");
  EXPECT_FALSE(set_paused("Body only", true, "t"));
  // Without a closing marker there is no front matter to edit, so the call refuses.
  EXPECT_FALSE(set_paused("---\ntitle: x\n", true, "t"));
}

TEST(PaneText, ReadsTerminalTextAsPlainText) {
  using pane_text::strip_ansi;
  EXPECT_EQ(strip_ansi("a\x1b[5Cb"), "a     b");
  // A cursor move to the right becomes spaces, at most 200, so a huge count cannot blow up the
  // text.
  EXPECT_EQ(strip_ansi("a\x1b[999Cb"), "a" + std::string(200, ' ') + "b");
  // A missing, zero or negative count moves one column, and +2 reads as 2.
  EXPECT_EQ(strip_ansi("a\x1b[Cb\x1b[0Cc\x1b[+2Cd\x1b[-3Ce"), "a b c  d e");
  // Moves to another row become a line break, which keeps words from separate rows apart.
  EXPECT_EQ(strip_ansi("one\x1b[12;1Htwo\x1b[2Athree"), "one\ntwo\nthree");
  EXPECT_EQ(strip_ansi("\x1b[1;31mred\x1b[0m \x1b[10Gx"), "red  x");
  EXPECT_EQ(strip_ansi("\x1b]0;title\x07shown\x1b]2;t\x1b\\ too"), "shown too");
  // A title sequence ends at BEL or at ESC and a backslash. With neither, the rest of the text is
  // dropped.
  EXPECT_EQ(strip_ansi("x\x1b]0;never ends"), "x");
  EXPECT_EQ(strip_ansi("a\x1b(Bb\x1b"), "aBb");
}

TEST(AnswerAttachment, MakesSafeFileNames) {
  using answer_attachment::attachment_file_name;
  // Folders are cut off and each run of other characters becomes one dash, so the space and
  // bracket before 2 give a single dash.
  EXPECT_EQ(attachment_file_name("/tmp/x/Kvitto maj (2).PDF", "q1"), "q1-Kvitto-maj-2-.PDF");
  EXPECT_EQ(attachment_file_name("C:\\Users\\me\\räkning_1.jpg ", "q1"), "q1-räkning_1.jpg");
  // Nothing usable is left of this name, so a fixed word takes its place.
  EXPECT_EQ(attachment_file_name("/tmp/?!*", "q1"), "q1-file");
  EXPECT_EQ(attachment_file_name("..hidden..", "q1"), "q1-hidden");
  const std::string long_name(100, 'a');
  // The limit of 80 covers the name with its extension: 75 letters and the 5 characters of .jpeg.
  EXPECT_EQ(attachment_file_name(long_name + ".jpeg", "p"), "p-" + std::string(75, 'a') + ".jpeg");
  // This extension is too long to be kept, so the name is simply cut at 80.
  EXPECT_EQ(attachment_file_name(long_name + ".averylongext", "p"), "p-" + std::string(80, 'a'));
  // The 2 is the prefix "p-", which does not count toward the 80.
  EXPECT_EQ(attachment_file_name(std::string(90, 'a') + ".txt", "p").size(), 2 + 80u);
}

}  // namespace
}  // namespace qm
