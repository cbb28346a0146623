/*
 * Joins head, body lines and tail within a byte limit, dropping lines from the body's end first.
 */
#include "report/render/markdown/summary_fit.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace kestrova::report {

std::string fit_summary(const std::string& head, const std::vector<std::string>& body, const std::string& tail,
                        std::string_view noun, size_t limit) {
  const auto cut_line = [&](size_t left_out) {
    return fmt::format("\n*{} more {}{} left out here to keep this summary under GitHub's limit of {} characters; "
                       "the report page has them all.*\n",
                       left_out, noun, left_out == 1 ? "" : "s", kMarkdownLimit);
  };
  // Room for the tail and the cut line is reserved up front. The count used here is the largest
  // possible, so the real line, with an equal or smaller number, cannot outgrow it.
  const size_t reserve = tail.size() + cut_line(body.size()).size();
  std::string out = head;
  size_t kept = 0;
  for (; kept < body.size() && out.size() + body[kept].size() + 1 + reserve <= limit; ++kept) out += body[kept] + "\n";
  if (kept < body.size()) out += cut_line(body.size() - kept);
  out += tail;
  if (out.size() > limit) out.resize(first_bytes(out, limit).size());
  return out;
}

}  // namespace kestrova::report
