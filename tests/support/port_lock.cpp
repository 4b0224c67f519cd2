/*
 * Holds an exclusive flock on a file in /tmp; closing the descriptor releases it, and the file
 * itself stays.
 */
#include "support/port_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qm::test {

PortRangeLock::PortRangeLock(const std::string& name) {
  std::string path = "/tmp/" + name + ".lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

PortRangeLock::~PortRangeLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qm::test
