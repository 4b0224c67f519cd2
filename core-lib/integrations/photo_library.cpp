/*
 * Answers photo-library requests on a platform without such a library. Each picture or date
 * request first asks whether the active identity has a demo dataset: if so the answer comes from
 * there, otherwise it is the unavailable error. The access probe is separate: it runs this same
 * program as a child process and puts the child's report beside this process's own fixed view.
 */
#include "integrations/photo_library.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "base/unicode.hpp"

#include "models/app_config.hpp"
#include "services/media/photos_fixture.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"

namespace qm::photo_library {

Error unavailable_error(std::string_view operation) {
  return Error(fmt::format(
      "{} needs the Photos library, which exists only on macOS (this build targets {}). No photo was read, written or skipped.",
      operation, kPlatformWord));
}

// The configuration is loaded on every call, so a change of identity takes effect at the next
// request. The result holds copies, because the configuration it was found in ends with this
// function.
std::optional<DemoIdentity> active_demo_identity() {
  auto config = config_service::load_config();
  if (!config) return std::nullopt;
  const Identity* identity = app_config::find_active_identity(*config);
  if (!identity || !identity->demo_dataset_root) return std::nullopt;
  return DemoIdentity{*identity->demo_dataset_root, identity->id};
}

Result<std::string> picture_from_fixture(const DemoIdentity& demo, std::string_view photo_uuid) {
  // Only read: the dataset is shipped data and stays as it is.
  return photos_fixture::picture_from_fixture(demo.dataset_root, demo.identity_id, photo_uuid);
}

// For a demo identity a dataset failure is returned as it is, not replaced by the unavailable
// error.
Result<std::string> read_photo_full_size(std::string_view photo_uuid) {
  auto demo = active_demo_identity();
  if (!demo) return std::unexpected(unavailable_error("reading a photo"));
  return picture_from_fixture(*demo, photo_uuid);
}

// Repeats the full-size read, there being no smaller copy to fall back on; arrived_late is
// therefore always true on success.
Result<FallbackPicture> read_photo_fallback(std::string_view photo_uuid) {
  auto bytes = QM_TRY(read_photo_full_size(photo_uuid));
  return FallbackPicture{std::move(bytes), true};
}

Result<std::optional<std::string>> photo_modification_date(std::string_view) {
  // This is a success holding no date, not an error.
  if (active_demo_identity()) return std::nullopt;
  return std::unexpected(unavailable_error("checking a photo's status"));
}

Result<photo_probe_records::PhotoAccessView> run_photos_probe(bool with_data) {
  auto self = bundled_programs::current_executable();
  if (!self) return fail("current_exe: {}", self.error().display());
  std::vector<std::string> args{"photos-probe"};
  if (with_data) args.emplace_back("--with-data");
  process::RunOptions options;
  // Bounds the wait for a child that hangs.
  options.time_limit = std::chrono::seconds(60);
  auto run = process::run(self->string(), args, options);
  if (!run) return fail("spawn {}: {}", self->string(), run.error().display());
  // The exit code is optional: exit 1 with "denied" on stderr reads "helper exited Some(1):
  // denied", and a child without a code reads "None".
  if (!run->status.success())
    return fail("helper exited {}: {}",
                run->status.code ? fmt::format("Some({})", *run->status.code) : "None",
                unicode::trim_white_space(unicode::to_utf8_lossy(run->stderr_text)));
  const std::string out = unicode::to_utf8_lossy(run->stdout_text);
  return photo_probe_records::read_helper_output(unicode::trim_white_space(out));
}

// Has no failure of its own: a helper that cannot run or be read leaves its text in helper_error,
// and helper is then not assigned.
photo_probe_records::GrantProbe grant_probe(bool with_data) {
  photo_probe_records::GrantProbe probe;
  probe.pid = static_cast<std::uint32_t>(::getpid());
  probe.in_process = photo_probe_records::unsupported_view(kPlatformWord);
  auto helper = run_photos_probe(with_data);
  if (helper)
    probe.helper = std::move(*helper);
  else
    probe.helper_error = helper.error().display();
  return probe;
}

}  // namespace qm::photo_library
