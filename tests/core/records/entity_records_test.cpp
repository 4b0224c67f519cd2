// Entity, document and attachment records.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/entity_records.hpp"

namespace qm::entity_records {
namespace {

using api_records_test::body_error;

// Checks the exact refusal texts of the entity and document bodies, then the attachment query in
// its two steps. The query is first decoded from its text, which settles missing fields and
// percent escapes. The decoded names then go to check_attachment_query, which refuses names that
// are not plain file names.
TEST(EntityRecords, Bodies) {
  EXPECT_EQ(body_error<EntityFieldBody>(R"({"field":"name","value":""})"), "");
  EXPECT_EQ(body_error<EntityFieldBody>(R"({"field":"name","value":3})"),
            "value: invalid type: integer `3`, expected a string at line 1 column 25");
  EXPECT_EQ(body_error<EntityFieldBody>("{}"), "missing field `field` at line 1 column 2");
  EXPECT_EQ(body_error<EntityNotesBody>(R"({"body":null})"),
            "body: invalid type: null, expected a string at line 1 column 12");
  EXPECT_EQ(body_error<DocWriteBody>("{}"), "missing field `path` at line 1 column 2");
  // The array form is accepted in principle but must supply both fields. The column is that of the
  // closing bracket.
  EXPECT_EQ(body_error<DocWriteBody>(R"(["a.md"])"),
            "invalid length 1, expected struct DocWriteBody with 2 elements at line 1 column 8");
}

TEST(EntityRecords, AttachmentQuery) {
  auto only_card = codec::from_query<AttachmentQuery>("card=q-1.md");
  ASSERT_TRUE(only_card);
  // An absent name reads as an empty string and passes the check, whereas the empty card in the
  // table below is refused.
  EXPECT_EQ(only_card->name, "");
  EXPECT_TRUE(check_attachment_query(*only_card));
  EXPECT_EQ(codec::from_query<AttachmentQuery>("name=a.pdf").error().display(),
            "missing field `card`");
  // Each query decodes without error, so the refusal comes from the check. It sees decoded text:
  // a%2Fb has become a/b, and the message quotes that form.
  struct Case {
    const char* query;
    const char* error;
  } cases[] = {
      {"card=q.md&name=receipt.pdf", ""},
      {"card=..&name=a", "card must be a plain file name: .."},
      {"card=a%2Fb", "card must be a plain file name: a/b"},
      {"card=&name=a", "card must be a plain file name: "},
      {"card=q&name=..%2F..%2Fx", "name must be a plain file name: ../../x"},
      {"card=q&name=a%5Cb", "name must be a plain file name: a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto q = codec::from_query<AttachmentQuery>(c.query);
    ASSERT_TRUE(q);
    auto r = check_attachment_query(*q);
    EXPECT_EQ(r ? std::string() : r.error().display(), c.error);
  }
  // The explicit length 3 keeps the zero byte inside the string. Without it the name would end
  // there and be a plain "a".
  auto nul = check_attachment_query(AttachmentQuery{"q", std::string("a\0b", 3)});
  EXPECT_FALSE(nul);
}

}  // namespace
}  // namespace qm::entity_records
