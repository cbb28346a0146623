// A Markdown summary cut to GitHub's size limit, the same way for every
// summary: the body gives way first, a line counting what it left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::report {

// GitHub refuses a comment longer than this many characters.
inline constexpr size_t kMarkdownLimit = 65536;

// `head`, as many of `body`'s lines as fit, "*3 more lines left out here
// ...*" when some did not (`noun` names what a line is: "line", "change
// point"), then `tail`; never longer than `limit` bytes. The head, and where
// the rest is (the tail), are what a reader of a cut summary needs; only an
// absurdly small limit cuts them too, at a character's start.
std::string fit_summary(const std::string& head, const std::vector<std::string>& body, const std::string& tail,
                        std::string_view noun, size_t limit);

}  // namespace kestrova::report
