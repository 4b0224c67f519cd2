/*
 * Hashes a file by feeding it block by block into one streaming XXH3 state.
 */
#include "utils/xxhash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <xxhash.h>

namespace qm::xxhash {

Result<std::string> file_hex(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(path.string(), errno));
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                 &XXH3_freeState);
  XXH3_64bits_reset(state.get());
  // One buffer of 1 MiB (1 << 20 bytes), reused for every read.
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(Error::from_errno(path.string(), err));
    }
    XXH3_64bits_update(state.get(), buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  // Padded with zeros to a fixed width: a digest of 0x1f gives "000000000000001f".
  return fmt::format("{:016x}", XXH3_64bits_digest(state.get()));
}

}  // namespace qm::xxhash
