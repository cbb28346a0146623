// Text from the runs made literal in the Markdown summary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::report {

// Text from the runs as literal Markdown within a line: every character that
// could start markup escaped, line breaks and other control characters made spaces, and at
// most `max_chars` bytes kept (cut at a character's start, "…" appended).
std::string markdown_text(std::string_view text, size_t max_chars = 80);

// Whether `url` may become a link: an https URL of letters, digits and
// ":/._-~" only, so nothing in it can end the link or start markup.
bool linkable_url(std::string_view url);

}  // namespace kestrova::report
