/*
 * Makes printable text of a path; replaced bytes cannot be recovered from it.
 */
#include "utils/path_text.hpp"

#include "base/unicode.hpp"

namespace qm::path_text {

std::string lossy(const std::filesystem::path& path) {
  return unicode::to_utf8_lossy(path.native());
}

}  // namespace qm::path_text
