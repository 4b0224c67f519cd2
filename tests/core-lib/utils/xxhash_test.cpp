/*
 * Checks that file_hex() gives a file's XXH3 64-bit hash as sixteen hex digits, and that a failed
 * read keeps its system error code.
 */
#include "utils/xxhash.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include "support/test_env.hpp"

namespace qm {
namespace {

class FileHexTest : public test::TempEnvTest {};

TEST_F(FileHexTest, FingerprintsWholeFilesInSixteenDigits) {
  EXPECT_EQ(xxhash::file_hex(write_file("empty", "")), "2d06800538d394c2");
  EXPECT_EQ(xxhash::file_hex(write_file("abc", "abc")), "78af5f94892f3950");

  // Larger than the read buffer, so the streamed hash spans several reads.
  std::string big(3 * (1 << 20) + 17, '\0');
  // Since 251 is prime, the bytes repeat only every 251 positions, so blocks read in the wrong
  // order would change the hash.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7919 % 251);
  auto expected = fmt::format("{:016x}", XXH3_64bits(big.data(), big.size()));
  EXPECT_EQ(xxhash::file_hex(write_file("big.mov", big)), expected);
}

TEST_F(FileHexTest, ReportsTheReadError) {
  auto r = xxhash::file_hex(root() / "missing.mov");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause(), std::make_error_code(std::errc::no_such_file_or_directory));
  // On Linux a directory can be opened for reading and the read itself then fails, so this covers
  // a later failure than the missing file.
  auto dir = xxhash::file_hex(root());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().cause(), std::make_error_code(std::errc::is_a_directory));
}

}  // namespace
}  // namespace qm
