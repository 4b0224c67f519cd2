#pragma once
// The model server's ports (21434, 21460..21474, 11434) are the machine's,
// not a test's: tests that start or look for servers there take this lock,
// so that test processes running side by side take turns.

#include <string>

namespace qm::test {

class PortRangeLock {
 public:
  /// Waits for the lock named `name` (a file in the temporary folder).
  explicit PortRangeLock(const std::string& name = "qm-model-server-ports");
  ~PortRangeLock();
  PortRangeLock(const PortRangeLock&) = delete;
  PortRangeLock& operator=(const PortRangeLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace qm::test
