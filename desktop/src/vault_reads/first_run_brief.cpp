/*
 * Supplies the fixed English texts of the first-run greeting, whatever locale is passed, and
 * quotes text for YAML.
 */
#include "vault_reads/first_run_brief.hpp"

namespace qm::first_run_brief {

// The life archive's greeting; the catalogs hold no other wording of it yet.
Greeting greeting(const i18n::Locale&) {
  return {
      "I help you remember your own life.",
      "Your photos, recordings and notes are already on this PC, and they are already a record — just not one you "
      "can ask anything. I read through them here, write down what happened in plain words, and keep it somewhere "
      "you can search years from now.",
      "I'll need to interrupt you a few times, mostly for permission to read something.",
      "Tell me a bit about yourself.",
      "Two kids, moved to Helsinki in 2019, and I've got twenty years of photos I've never once looked back through.",
      "In your own words…",
  };
}

std::string yaml_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Backslashes need escaping as well as quotes: a text ending in one would otherwise escape the
    // closing quote. The text a"b comes out as "a\"b".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace qm::first_run_brief
