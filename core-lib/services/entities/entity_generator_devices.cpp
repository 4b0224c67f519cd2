// Device notes: one per camera of the photo library, its owner guessed from
// the selfies taken with it.

#include <unordered_map>

#include "records/entity_frontmatter.hpp"
#include "registry/photos_db.hpp"
#include "services/entities/entity_generator_internal.hpp"
#include "utils/slug.hpp"

namespace qm::entity_generator {
namespace fs = std::filesystem;
using namespace entity_frontmatter;
using detail::logger;

namespace {

// Above this many assets the selfie join takes too long.
constexpr int64_t kSelfieQueryLimit = 50000;

// Changes only an ASCII a to z at the front, so a digit, an upper-case letter or a UTF-8 byte
// passes through and an empty word stays empty.
std::string capitalized(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 'a' + 'A');
  return word;
}

// Gives at least one word, even for empty text, which is why device_from_camera_slug may read
// words[0] unchecked. Empty pieces are kept: "a--b" gives "a", "" and "b".
std::vector<std::string> split_dashes(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    auto dash = text.find('-', start);
    // Without a further dash the length comes out huge, and substr cuts it to what is left of the
    // text.
    words.emplace_back(text.substr(start, dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return words;
}

}  // namespace

// Answers make and model. "iphone-15-pro-max" gives "Apple" and "iPhone 15 Pro Max";
// "canon-eos-r5" gives an empty make and "Canon Eos R5", since only the two Apple prefixes tell a
// make.
std::pair<std::string, std::string> device_from_camera_slug(std::string_view slug) {
  auto words = split_dashes(slug);
  std::string model;
  if (words[0] == "iphone" || words[0] == "ipad") {
    model = words[0] == "iphone" ? "iPhone" : "iPad";
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      // "mini" is the one word that must not reach capitalized(): "iphone-13-mini" becomes "iPhone
      // 13 mini".
      std::string shown = w == "mini"                    ? w
                          : w == "plus"                  ? "Plus"
                          : w == "pro"                   ? "Pro"
                          : w == "max"                   ? "Max"
                          : !w.empty() && w[0] >= '0' && w[0] <= '9' ? w
                                                         : capitalized(w);
      model += " " + shown;
    }
    return {"Apple", model};
  }
  for (std::size_t i = 0; i < words.size(); ++i) model += (i ? " " : "") + capitalized(words[i]);
  return {"", model};
}

Result<CreatedUpdated> generate_device_entities(const fs::path& entity_root,
                                                const RegistryIndex& index,
                                                photos_db::PhotosDb& library) {
  const fs::path folder = entity_root / "devices";
  const auto start = std::chrono::steady_clock::now();
  struct Device {
    std::string make, model;
    int64_t photos = 0;
    std::optional<std::string> first_seen, last_seen;
  };
  std::vector<Device> devices;
  fmt::print(stderr, "    devices: querying EXIF data from Photos.sqlite...\n");
  for (auto& camera : QM_TRY(photos_db::cameras(library)))
    devices.push_back({std::move(camera.make), std::move(camera.model), camera.photos,
                       std::move(camera.first_seen), std::move(camera.last_seen)});
  fmt::print(stderr, "    devices: found {} devices ({}ms)\n", devices.size(),
             detail::ms_since(start));

  fmt::print(stderr, "    devices: querying selfie face data...\n");
  // A failed count reads as 0, so the selfie query is then still tried.
  const int64_t assets = photos_db::asset_count(library).value_or(0);
  std::unordered_map<std::string, std::pair<std::string, int64_t>> top_person;
  std::unordered_map<std::string, int64_t> selfies;
  if (assets <= kSelfieQueryLimit) {
    auto read = photos_db::front_camera_faces(library);
    if (read)
      for (auto& row : *read) {
        // Counts add up over all persons seen with a model, while the line below keeps only the
        // first person. The order of the query's rows therefore decides who becomes the owner.
        selfies[row.model] += row.count;
        top_person.try_emplace(row.model, std::move(row.person), row.count);
      }
    // A failed selfie query does not end the run: both maps stay empty, and the devices are saved
    // without a guessed owner.
    if (!read)
      fmt::print(stderr, "    devices: selfie query failed: {}\n", read.error().display());
    else
      fmt::print(stderr, "    devices: selfie data for {} models ({}ms)\n", top_person.size(),
                 detail::ms_since(start));
  } else {
    fmt::print(stderr,
               "    devices: skipping selfie query ({}K photos \u2014 too slow, set owners "
               "manually)\n",
               assets / 1000);
  }
  // Maps a person's name to the slug of the existing note, so that an owner points at that note
  // even if its slug differs from the slugified name.
  std::unordered_map<std::string, std::string> person_slugs;
  for (auto& [path, person] :
       detail::read_entity_folder<PersonEntityFrontmatter>(entity_root / "people"))
    person_slugs[person.name] = person.slug;

  if (!devices.empty()) QM_TRY(detail::make_folder(folder));
  CreatedUpdated counts;
  for (const auto& d : devices) {
    const std::string slug = slug::slugify_ascii(fmt::format("{} {}", d.make, d.model));
    // The make is not repeated when the model already begins with it: "Canon" and "Canon EOS R5"
    // give the name "Canon EOS R5". The slug above is still built from both.
    const std::string name =
        d.make.empty() || d.model.starts_with(d.make) ? d.model : fmt::format("{} {}", d.make, d.model);
    std::optional<std::string> owner;
    std::uint64_t selfie_count = 0;
    if (auto it = top_person.find(d.model); it != top_person.end()) {
      auto known = person_slugs.find(it->second.first);
      owner = known != person_slugs.end() ? known->second : slug::slugify_ascii(it->second.first);
      selfie_count = static_cast<std::uint64_t>(std::max<int64_t>(selfies[d.model], 0));
    }
    // Ten selfies still give Low, eleven give Medium. A device with no selfie data has a count of
    // 0 and so gets Low.
    const Confidence by_selfies = selfie_count >= 11 ? Confidence::Medium : Confidence::Low;
    QM_TRY(detail::save_note<DeviceEntityFrontmatter>(
        index, folder / fmt::format("{}.md", slug),
        [&](const std::optional<std::string>& current)
            -> Result<std::optional<detail::ParsedNote<DeviceEntityFrontmatter>>> {
          DeviceEntityFrontmatter fm;
          std::string body;
          fm.primary_owner = owner;
          fm.confidence = by_selfies;
          if (current) {
            auto parsed = detail::parse_entity_note<DeviceEntityFrontmatter>(*current);
            if (!parsed) return std::nullopt;  // left untouched
            body = std::move(parsed->body);
            // An owner already in the note wins over the guess, and its confidence is kept unless
            // it is Low. A note with owner "anna" at High stays so even if the selfies point to
            // "ben"; at Low, "anna" stays and the confidence is taken from the selfie count.
            if (parsed->record.primary_owner) {
              fm.primary_owner = parsed->record.primary_owner;
              if (parsed->record.confidence != Confidence::Low)
                fm.confidence = parsed->record.confidence;
            }
          }
          fm.name = name;
          fm.slug = slug;
          fm.make = d.make;
          fm.model = d.model;
          // Clamped before the cast, because a negative count would turn into a huge unsigned one.
          fm.photo_count = static_cast<std::uint64_t>(std::max<int64_t>(d.photos, 0));
          fm.selfie_count = selfie_count;
          fm.first_seen = d.first_seen;
          fm.last_seen = d.last_seen;
          return detail::ParsedNote<DeviceEntityFrontmatter>{std::move(fm), std::move(body)};
        },
        &counts));
  }
  logger()->info("Device entities: {} created, {} updated", counts.created, counts.updated);
  return counts;
}

}  // namespace qm::entity_generator
