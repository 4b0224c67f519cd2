#pragma once
// Wires the dreamer's round starts to the floors above the workers: the
// agent-session start and the optional services that other work fills.

namespace qm::dreamer_seams {

/// Installs the dreamer's seams (once per process; later calls do nothing).
void install();

}  // namespace qm::dreamer_seams
