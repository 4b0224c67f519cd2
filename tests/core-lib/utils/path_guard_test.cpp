#include "utils/path_guard.hpp"

#include <string>

#include <gtest/gtest.h>

namespace qm::path_guard {
namespace {

TEST(IsWithinTest, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
  };
  for (const Case& c :
       {Case{"/v/Media/a.jpg", "/v/Media", true}, Case{"/v/Media", "/v/Media", true},
        Case{"/v/Media/a.jpg", "/v/Media/", true}, Case{"/v/Media", "/v/Media/", true},
        Case{"/v/Media2/a.jpg", "/v/Media", false}, Case{"/v", "/v/Media", false},
        Case{"/etc/passwd", "/", true}, Case{"/v/Other/a.jpg", "/v/Media", false}}) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.root);
    EXPECT_EQ(is_within(c.path, c.root), c.within);
  }
}

}  // namespace
}  // namespace qm::path_guard
