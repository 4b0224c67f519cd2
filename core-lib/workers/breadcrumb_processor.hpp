#pragma once
// The breadcrumb processor: every hour, the import step of each enabled
// breadcrumb source of the active identity (breadcrumb_import), which runs
// its importer, records its last import, indexes the data.json the importer
// wrote and reports the import on the progress stream.

#include <stop_token>

#include "workers/worker_types.hpp"

namespace qm::breadcrumb_processor {

/// The worker "breadcrumb_processor": a pass 30 s after start, then 3600 s
/// after the end of each pass.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::breadcrumb_processor
