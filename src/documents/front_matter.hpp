#pragma once
// Note front matter: the YAML block between two "---" lines at the top of a note's Markdown file.
// Here the block for a note is built from its record, recognised, kept across a rewrite and taken
// off. Text in, text out: no SQL, no files, no state (the clock is read only for a timestamp out of
// range); every function may run on any thread at the same time. None can fail.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/records.hpp"

namespace kavex::documents {

// Written under "generated" in every block.
struct OkfGenerated {
  std::string by;
  std::string at;  // RFC 3339, UTC as "+00:00"

  bool operator==(const OkfGenerated&) const = default;
};

// One block, in the order its keys are written. An absent description and empty tags write no key.
struct OkfFrontMatter {
  std::string type;
  std::string title;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  OkfGenerated generated;

  bool operator==(const OkfFrontMatter&) const = default;
};

// The record for a note: type label, title as stored, description of its text, its `tags` text
// read as a JSON array of strings (anything else: no tags), "kavex/1.6.0" and its `updated_at`.
OkfFrontMatter make_okf_front_matter(const database::Node& note);

// The complete block, "---\n" to "---\n". Every value is written in the first YAML style that
// every common reader reads back as the same string: double-quoted when a YAML 1.1 or 1.2 reader
// would take it plain for something else (core::yaml_plain_resolves_to_non_string, the timestamp
// "at" included); a literal block when it holds a line feed and some line that is not blank;
// plain; single-quoted; double-quoted with escapes.
std::string okf_front_matter(const OkfFrontMatter& record);
std::string okf_front_matter(const database::Node& note);

// True when the text begins "---\n" or "---\r\n": nothing, not even a byte-order mark, before it.
bool has_front_matter_opening(std::string_view text);

// The byte offset just past the first line after the first whose content, without trailing
// spaces, tabs, CR and LF, is "---"; nothing when no such line exists. The first line is not
// looked at: callers test the opening first.
std::optional<std::size_t> find_front_matter_end(std::string_view text);

// The text after its closed block with the line breaks that directly follow it removed; the whole
// text when it has no opening or no closing line.
std::string strip_front_matter(std::string_view text);

// The content of a new file for the note: its text unchanged when that opens a block (closed or
// not), else the note's block, an empty line and the text.
std::string ensure_front_matter(const database::Node& note);

// The text to write over a note's file: `new_text` unchanged when it opens a block of its own or
// when `old_text` has no closed block; else the old block kept byte for byte (but for blanks after
// its closing "---"), the old block's line ending ("\r\n" or "\n") and `new_text`.
std::string preserve_front_matter(std::string_view old_text, std::string_view new_text);

// The text with `title` in each "title" key of its front matter's top-level mapping, written as
// the block writer writes a title, and every other byte as it was (a comment after a value that
// becomes a block scalar goes with it). Nothing when the text has no closed block, the block is
// not a YAML block mapping, or no "title" key holds a text other than `title` there.
std::optional<std::string> retitle_front_matter(std::string_view text, std::string_view title);

// "Note" for an empty type, else the type with its first character upper-cased (full mapping).
std::string okf_type_label(std::string_view node_type);

// The first line of the text's body (front matter taken off) that is not empty, not a "#" line
// and not "---", trimmed, cut to 150 characters; nothing when there is none.
std::optional<std::string> okf_description(std::string_view markdown);

}  // namespace kavex::documents
