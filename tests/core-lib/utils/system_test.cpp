/*
 * Checks how raw host names become slugs, with a fixed name when nothing usable is left.
 */
#include "utils/system.hpp"

#include <gtest/gtest.h>

namespace qm::system {
namespace {

TEST(HostNameTest, NormalisesLikeTheTable) {
  struct Case {
    const char* raw;
    const char* slug;
  };
  // One lower-case ".local" ending is cut before slugging: "a.local.local" leaves "a.local", hence
  // "a-local", while "WORK.LOCAL" keeps its ending.
  const Case cases[] = {
      {"Studio-PC", "studio-pc"},   {"Studio's Laptop.local", "studio-s-laptop"},
      {"WORK.LOCAL", "work-local"}, {"\xC3\x85SA-PC", "sa-pc"},
      {"--", "unknown-mac"},        {"", "unknown-mac"},
      {"a.local.local", "a-local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(host_name_from_raw(c.raw), c.slug);
  }
  EXPECT_FALSE(host_name().empty());
  EXPECT_EQ(host_name(), host_slug(host_name()));
}

}  // namespace
}  // namespace qm::system
