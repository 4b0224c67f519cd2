#pragma once
// A layer under SQLite for the fault tests: a file system of our own
// (registered as SQLite's default, in tests only) that passes every call to
// the real one and fails the Nth read, write, sync or lock the way a failing
// or full disk does; each write and sync is a point a crash test may stop
// at (crash_point.hpp).

#include <array>
#include <string_view>

namespace qm::test {

enum class SqliteCall { Read, Write, Sync, Lock };
inline constexpr std::array kSqliteCalls{SqliteCall::Read, SqliteCall::Write, SqliteCall::Sync,
                                         SqliteCall::Lock};
std::string_view name_of(SqliteCall call);

/// What the failing call answers: an I/O error, a full disk, or (reads only)
/// part of the bytes asked for and then an I/O error.
enum class SqliteFailure { IoError, Full, ShortRead };
std::string_view name_of(SqliteFailure failure);

struct SqliteFault {
  SqliteCall call = SqliteCall::Write;
  int nth = 1;  // counted from 1
  SqliteFailure failure = SqliteFailure::IoError;
  bool sticky = false;  // the calls after the Nth fail too
};

/// Arms the layer for the lifetime of the object; one at a time. Every
/// connection opened after the first SqliteFaults goes through the layer,
/// which passes calls on untouched while nothing is armed.
class SqliteFaults {
 public:
  SqliteFaults();
  explicit SqliteFaults(SqliteFault fault);
  ~SqliteFaults();
  SqliteFaults(const SqliteFaults&) = delete;
  SqliteFaults& operator=(const SqliteFaults&) = delete;

  int count(SqliteCall call) const;
  int injected() const;
};

}  // namespace qm::test
