#pragma once
// The system calls under the atomic write and the lock files, reached
// through one table so that the fault tests can make the Nth of them fail
// the way a full or failing disk does. The table holds the real calls; only
// tests swap it, before the writes they watch start.

#include <sys/types.h>

namespace qm::file_calls {

struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};

/// The calls in use: the real ones unless a test has swapped them.
FileCalls& table();

/// The real calls.
const FileCalls& real();

}  // namespace qm::file_calls
