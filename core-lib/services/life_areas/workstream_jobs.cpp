/*
 * Turns a job request into a note in a workstream's queue folder. write_job checks the workstream,
 * then the title and text, and only then touches the disk. It tries job_file_name first and
 * numbered_name from 2 on, and lets the file system decide whether a name is free. No state is
 * kept between calls: the files in the queue are the whole record of which names are taken.
 */
#include "services/life_areas/workstream_jobs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "decisions/revenue_map_review.hpp"
#include "services/life_areas/workstreams.hpp"
#include "utils/slug.hpp"

namespace qm::workstream_jobs {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSlugLimit = 60;

// A cut may end on a dash, which would double up when a number is joined on: "meal-plan" cut to 5
// gives "meal-" and then "meal".
std::string cut_slug(std::string slug, std::size_t limit) {
  if (slug.size() > limit) slug.resize(limit);
  while (slug.ends_with('-'))
    slug.pop_back();
  return slug;
}

// The name of the n-th job of that title and day (n from 2): the number
// always survives the cut.
std::string numbered_name(std::string_view date, std::string_view title, unsigned n) {
  const std::string number = std::to_string(n);
  std::string slug = slug::slugify(fmt::format("{} {}", title, n));
  if (slug.size() > kSlugLimit) {
    const std::string head = slug::slugify(title);
    // With a title slug of 70 characters and n = 12, the head is cut to 60 - 2 - 1 = 57, and "-12"
    // brings it back to 60.
    slug = cut_slug(head, kSlugLimit - number.size() - 1);
    slug = slug.empty() ? number : fmt::format("{}-{}", slug, number);
  }
  if (slug.empty()) slug = "job";
  return fmt::format("{}-{}.md", date, slug);
}

}  // namespace

bool workstream_exists(const fs::path& vault, Edition edition, std::string_view name) {
  std::error_code ec;
  // With an error_code this answers false, instead of throwing, when the path cannot be looked at.
  return fs::is_regular_file(workstreams::edition_notes_path(vault, edition, name) / "CHARTER.md",
                             ec);
}

std::string job_file_name(std::string_view date, std::string_view title) {
  std::string slug = cut_slug(slug::slugify(title), kSlugLimit);
  if (slug.empty()) slug = "job";
  return fmt::format("{}-{}.md", date, slug);
}

Result<std::string> write_job(const fs::path& vault, Edition edition, const NewJob& job) {
  // The name becomes part of a path, so it must come through validate unchanged before
  // workstream_exists builds one from it.
  if (slug::validate(job.workstream) != job.workstream ||
      !workstream_exists(vault, edition, job.workstream)) {
    std::vector<std::string> names;
    for (const auto& summary : workstreams::read_edition_setup(vault, edition))
      names.push_back(summary.name);
    return fail(
        "There is no workstream `{}`. This vault's workstreams: {}.", job.workstream,
        names.empty() ? std::string("none yet") : fmt::format("{}", fmt::join(names, ", ")));
  }
  const std::string title = revenue_map_review::one_line(job.title);
  // Trimmed before the test below, so a job of nothing but white space is refused before a queue
  // folder is made.
  const std::string text(unicode::trim_white_space(job.job));
  if (title.empty() || text.empty())
    return fail(
        "A job needs a `title` and its `job` (what to do, what it reads, what to hand back)");
  const fs::path queue = workstreams::edition_notes_path(vault, edition, job.workstream) / "queue";
  std::error_code ec;
  fs::create_directories(queue, ec);
  if (ec) return fail("Could not create {}: {}", queue.string(), ec.message());
  const std::string note = fmt::format(
      "---\nrecord: job\nworkstream: {}\nfrom: {}\nstatus: open\ncreated: {}\n---\n# {}\n\n{}\n",
      job.workstream, job.from, job.created, title, text);
  // Exclusive create: a name another writer took a moment ago moves on to
  // the next number instead of replacing its job.
  for (unsigned n = 1;; ++n) {
    const std::string name =
        n == 1 ? job_file_name(job.created, title) : numbered_name(job.created, title, n);
    const fs::path file = queue / name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0)
      return fail("Could not write the job: {}",
                  std::error_code(errno, std::generic_category()).message());
    std::size_t done = 0;
    int err = 0;
    // write may take only part of the note, so each turn goes on from `done`; after EINTR the same
    // stretch is tried again.
    while (done < note.size()) {
      const auto wrote = ::write(fd, note.data() + done, note.size() - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      // Takes the partial note away, so that no reader finds half a job. The message uses err,
      // because ec now belongs to the removal.
      fs::remove(file, ec);
      return fail("Could not write the job: {}",
                  std::error_code(err, std::generic_category()).message());
    }
    return fmt::format("Notes/{}/workstreams/{}/queue/{}",
                       product_editions::row(edition).folder_word, job.workstream, name);
  }
}

}  // namespace qm::workstream_jobs
