#pragma once
// Jobs handed to a workstream: one note per job in its "queue" folder,
// written once under a name no other job holds (two jobs of one title and
// day get "-2", "-3"), never over another.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"

namespace qm::workstream_jobs {

using product_editions::Edition;

/// Whether the workstream's CHARTER.md is a file.
bool workstream_exists(const std::filesystem::path& vault, Edition edition, std::string_view name);
/// "{date}-{slug of the title, at most 60 characters}.md"; "job" for a title
/// that gives no slug.
std::string job_file_name(std::string_view date, std::string_view title);

struct NewJob {
  std::string workstream;
  std::string title;
  std::string job;
  std::string from;
  std::string created;  // a date text
};

/// Writes the job note and answers its vault-relative path. Errors: "There
/// is no workstream `{}`. This vault's workstreams: {}.", "A job needs a
/// `title` and its `job` (what to do, what it reads, what to hand back)",
/// "Could not create {}: {}", "Could not write the job: {}".
Result<std::string> write_job(const std::filesystem::path& vault, Edition edition,
                              const NewJob& job);

}  // namespace qm::workstream_jobs
