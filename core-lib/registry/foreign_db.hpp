#pragma once
// How a read of another program's database (the photo library, Messages,
// Voice Memos) fails: which step failed, and the database library's own
// words, so that each caller words the failure as its users know it.

#include <string>

namespace qm::foreign_db {

template <class Step>
struct Failure {
  Step failure;
  std::string message;
};

}  // namespace qm::foreign_db
