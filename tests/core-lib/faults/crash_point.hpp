#pragma once
// The point at which a crash test's child process dies: just before its Nth
// change to a file (a write, an fsync or a rename, whether the atomic write
// or SQLite makes it), counted across both fault layers.

namespace qm::test::crash_point {

/// Kills the process with SIGKILL at the Nth change from now; 0 never.
void arm(int nth);
/// Called by the fault layers before each change.
void before_change();
/// Changes counted since arm.
int changes();

}  // namespace qm::test::crash_point
