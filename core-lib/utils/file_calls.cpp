/*
 * Swapping an entry in the changeable table leaves the constant set of system calls intact.
 */
#include "utils/file_calls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qm::file_calls {
namespace {

// open is variadic, so its address does not fit the table's three-argument pointer.
int real_open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

}  // namespace

const FileCalls& real() {
  static const FileCalls calls{&real_open, &::write, &::fsync, &::rename};
  return calls;
}

FileCalls& table() {
  static FileCalls calls = real();
  return calls;
}

}  // namespace qm::file_calls
