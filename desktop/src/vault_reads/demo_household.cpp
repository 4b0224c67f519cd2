/*
 * Gives commands a guard to call first; it only reports the refusal, so the caller must stop on
 * failure.
 */
#include "vault_reads/demo_household.hpp"

#include "utils/vault_paths.hpp"

namespace qm::demo_household {

Status refuse_in_demo(const std::filesystem::path& vault, std::string_view command) {
  if (!vault_paths::is_demo_household(vault)) return {};
  return fail("{}: this is the made-up household, so nothing is sent", command);
}

}  // namespace qm::demo_household
