// The photo access probe: the helper's output and the answer's key orders.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/photo_probe_records.hpp"

namespace qm::photo_probe_records {
namespace {

using api_records_test::declared;
using api_records_test::sorted;

// The same view is checked in both orders: declared starts with status, while sorted puts error
// first, also in the objects nested in the probe.
TEST(PhotoProbeRecords, KeyOrderByPlace) {
  // The platform's name becomes part of the status, and the view reports no access and no count.
  const PhotoAccessView view = unsupported_view("windows");
  EXPECT_EQ(
      declared(view),
      R"j({"status":"unsupported_on_windows","granted":false,"photo_count":null,"error":"no photo library on this platform"})j");
  // The absent helper_error inside the probe is written as null, but the absent error of the whole
  // answer has no key.
  EXPECT_EQ(
      sorted(PhotoProbeAnswer{true, GrantProbe{7, view, view, std::nullopt}, std::nullopt}),
      R"j({"ok":true,"probe":{"helper":{"error":"no photo library on this platform","granted":false,"photo_count":null,"status":"unsupported_on_windows"},"helper_error":null,"in_process":{"error":"no photo library on this platform","granted":false,"photo_count":null,"status":"unsupported_on_windows"},"pid":7}})j");
  // On failure it is the probe that has no key, so the two answers differ in which keys exist.
  EXPECT_EQ(sorted(PhotoProbeAnswer{false, std::nullopt, "blocking pool gone"}),
            R"j({"error":"blocking pool gone","ok":false})j");
}

// The helper may print other lines around its answer. The first line holding an object is taken:
// in the second row the broken "{bad" after it does no harm, and in the third neither plain text
// nor the array [1] counts. Once a line is chosen, an error in it is final, and its column counts
// from the start of that line, not of the whole output.
TEST(PhotoProbeRecords, HelperOutput) {
  struct Case {
    std::string output;
    std::string error;  // empty: reads
  } cases[] = {
      {"starting\r\n  {\"status\":\"authorized\",\"granted\":true,\"photo_count\":3}\r\n", ""},
      {"\n{\"status\":\"denied\",\"granted\":false,\"error\":null}  \n{bad", ""},
      {"no json here\n[1]\n", "helper printed no JSON object: no json here\n[1]\n"},
      {"{\"status\":\"denied\"}\n",
       "helper JSON: missing field `granted` at line 1 column 19 — line was {\"status\":\"denied\"}"},
      {"{\"status\":\"x\",\"granted\":true} tail\n",
       "helper JSON: trailing characters at line 1 column 31 — line was {\"status\":\"x\",\"granted\":true} tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto got = read_helper_output(c.output);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a good result.
      EXPECT_TRUE(got) << c.output << ": " << got.error().display();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), c.error);
    }
  }
  // Reads the first row again to check the values as well: the indent before the brace and the \r
  // at the end of the line must not get into the record.
  auto first = read_helper_output(cases[0].output);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (PhotoAccessView{"authorized", true, 3, std::nullopt}));
}

// The flag is on for "1" and "true" alone; another text such as "yes" means off and is not an
// error.
TEST(PhotoProbeRecords, DataParameter) {
  EXPECT_TRUE(probe_with_data("1"));
  EXPECT_TRUE(probe_with_data("true"));
  EXPECT_FALSE(probe_with_data("yes"));
  EXPECT_FALSE(probe_with_data(std::nullopt));

  // As the route reads it from the query string.
  struct Case {
    // The value is percent-decoded before it is compared, so tru%65 is read as true. Unknown keys
    // are skipped, a bare data without a value stays off, and dat or ata do not match as parts of
    // the name.
    std::string_view query;
    bool with_data;
  } cases[] = {
      {"", false},     {"data=1", true},    {"x=2&data=true", true}, {"data=true&x=", true},
      {"data", false}, {"data=yes", false}, {"data=tru%65", true},   {"dat=1&ata=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto query = codec::from_query<PhotoProbeQuery>(c.query);
    // Each of these queries has to be readable, also the empty one: a false flag must come from
    // the value and not from a refused query.
    ASSERT_TRUE(query) << query.error().display();
    EXPECT_EQ(probe_with_data(query->data), c.with_data);
  }
}

}  // namespace
}  // namespace qm::photo_probe_records
