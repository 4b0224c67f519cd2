/*
 * Describes the arguments for creating or listing studios and for handing a studio a brief. The
 * two records connect through the studio's folder name: the `name` given at creation is what a
 * brief later passes as `studio`. Both are plain data, and rules such as the allowed characters of
 * a name or the accepted words for `makes` are stated in the help texts and not enforced by the
 * types.
 */
#pragma once
// The parameters records of the tools for studios: one record per tool that takes arguments, read
// from the call's "arguments" object by the codec and published as the tool's input schema.

#include <array>
#include <optional>
#include <string>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"

namespace qm {

// Every member is optional because the same tool serves two purposes: without a name it lists the
// studios and their queues, with one it describes the studio to create.
struct CreateStudioParams {
  std::optional<std::string> name;
  std::optional<std::string> purpose;
  std::optional<std::string> title;
  // The published default depends on the brand, words in general and memories for one of them, so
  // the member stays empty here instead of holding a fixed default.
  std::optional<std::string> makes;
};

// Studio, title and brief are required. The remaining members form two ways of saying what the
// brief serves: `map`, `sector` and `bet`, or `period` and `about`. The type allows both or
// neither, so the choice by brand rests with the caller.
struct StudioBriefParams {
  std::string studio;
  std::string title;
  std::string brief;
  std::optional<std::string> map;
  std::optional<std::string> sector;
  // A file name without its extension: the bet stored as bets/pricing.md is passed as "pricing".
  std::optional<std::string> bet;
  std::optional<std::string> period;
  std::optional<std::string> about;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<CreateStudioParams> {
  static constexpr std::string_view name = "CreateStudioParams";
  static constexpr auto fields =
      std::make_tuple(field("name", &CreateStudioParams::name).default_value(),
                      field("purpose", &CreateStudioParams::purpose).default_value(),
                      field("title", &CreateStudioParams::title).default_value(),
                      field("makes", &CreateStudioParams::makes).default_value());
};

template <>
struct Describe<StudioBriefParams> {
  static constexpr std::string_view name = "StudioBriefParams";
  // The three entries without default_value() match the three plain std::string members. Making a
  // member optional means changing both places.
  static constexpr auto fields = std::make_tuple(
      field("studio", &StudioBriefParams::studio), field("title", &StudioBriefParams::title),
      field("brief", &StudioBriefParams::brief),
      field("map", &StudioBriefParams::map).default_value(),
      field("sector", &StudioBriefParams::sector).default_value(),
      field("bet", &StudioBriefParams::bet).default_value(),
      field("period", &StudioBriefParams::period).default_value(),
      field("about", &StudioBriefParams::about).default_value());
};

}  // namespace qm::codec

namespace qm::param_schema {

template <>
struct FieldDocs<CreateStudioParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name",
       "The studio's name, its folder under the brand's studios/ (Notes/leadloom/studios/,\nNotes/quillmere/studios/): lowercase\nletters, digits and dashes (`content`, `analytics`, `product`). Leave it\nout to list the vault's studios and their queues."},
      {"purpose", "What it is for, in one or two sentences: its remit, written into its charter."},
      {"title", "Its title, shown in the app (defaults to \"<Name> studio\")."},
      {"makes",
       "What it makes: `words` (default: posts, pages, clips, anything people read; its galleries follow the copy\nrule: built from the person's own words, their cards marked `copy: true` so *Something's off?* offers *The\nwriting sounds like AI*), `software` (it builds an app) or `memories` (Quillmere's default: films,\nreels and pictures from the person's own photos, clips and memos)."},
  });
};

template <>
struct FieldDocs<StudioBriefParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"studio",
       "The studio this brief is for (its folder name). `create_studio` with no name lists them."},
      {"title", "The brief's title: what is to be made, in a few words."},
      {"brief",
       "The brief itself, Markdown: the bet and the next step it should cause and how that is\nmeasured, the reader, the one message, the proof available, the voice, the channel and its\nformat, what to make, and what to hand back."},
      {"map",
       "The map this serves (its slug). The studio's card about it shows under that map. Leadloom\nand The Salesmith; Quillmere's briefs name a `period` and `about` instead."},
      {"sector", "The sector the bet is in."},
      {"bet", "The bet it moves on (its file name in the map's bets/ without `.md`)."},
      {"period", "The month it is about, `YYYY-MM` (Quillmere)."},
      {"about", "The people or places it is about, by name (Quillmere)."},
  });
};

}  // namespace qm::param_schema
