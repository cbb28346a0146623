/*
 * Turns the finished phases into two renderings: a JSON document assembled piece by piece as text,
 * and a table for standard error. Both use fixed() for the decimals and show the budget in whole
 * MiB. build_json() also looks up the commit and the clock itself, so two calls with the same
 * phases can differ, whereas table_pieces() takes its figures from its arguments alone.
 */
#include "run/results_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "child/process.h"
#include "format/keys.h"
#include "util/quote.h"
#include "util/say.h"
#include "util/utf8.h"

namespace kestrova {

std::string json_string(std::string_view text) { return "\"" + json_escaped(text) + "\""; }

std::string fixed(double value, int precision) {
  // printf rounds on the exact stored value, ties to even; fmt's shortest
  // round-trip machinery is not needed here.
  char buffer[400];
  // snprintf returns the length the full text needs, without its terminator, so n must be strictly
  // below 400 to have fitted.
  int n = std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
  if (n <= 0) return "";
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  // Longer than the buffer (a huge value or precision): format again at full size.
  std::string text(static_cast<size_t>(n), '\0');
  // The size passed counts the terminator, which lands on the string's own closing null. 1.5e308
  // with 100 decimals needs 410 characters and comes through here.
  std::snprintf(text.data(), text.size() + 1, "%.*f", precision, value);
  return text;
}

namespace {

uint64_t unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

}  // namespace

std::string commit_id() {
  const char* sha = std::getenv("GITHUB_SHA");
  // An empty or badly encoded variable is treated as unset; the value goes into the JSON document,
  // which has to be UTF-8.
  if (sha != nullptr && *sha != '\0' && is_valid_utf8(sha)) return sha;
  const std::string argv[] = {"git", "rev-parse", "HEAD"};
  auto result = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kNull});
  if (!result || !result->status.success()) return "unknown";
  // git ends its answer with a newline, which is no part of the id.
  return std::string(trim_white_space(to_utf8_lossy(result->output)));
}

std::string build_json(const std::vector<Phase>& phases, uint64_t budget_bytes) {
  std::string out = "{\n";
  out += fmt::format("  {}: {},\n", json_string(format::kCommit), json_string(commit_id()));
  out += fmt::format("  {}: {},\n", json_string(format::kTimestamp), unix_seconds());
  out += fmt::format("  {}: {{\n", json_string(format::kPhases));
  for (size_t i = 0; i < phases.size(); ++i) {
    const Phase& p = phases[i];
    out += fmt::format("    {}: {{\n", json_string(p.name));
    // Paired by index with format::kPhaseFigures, so the order here has to follow that table's; a
    // swap would file a value under another one's key.
    const double values[] = {p.peak_rss_mb, p.end_rss_mb, p.duration_s};
    for (size_t f = 0; f < std::size(format::kPhaseFigures); ++f) {
      const format::Figure& figure = format::kPhaseFigures[f];
      out += fmt::format("      {}: {},\n", json_string(figure.key), fixed(values[f], figure.decimals));
    }
    // The figures above can each end in a comma because this entry always follows them. The extras
    // bring their own comma in front, so a phase without extras still closes properly.
    out += fmt::format("      {}: {}", json_string(format::kFailed), p.failed);
    for (const auto& [key, value] : p.extras) out += fmt::format(",\n      {}: {}", json_string(key), value);
    out += "\n    }";
    if (i + 1 < phases.size()) out += ",";
    out += "\n";
  }
  out += "  },\n";
  out += fmt::format("  {}: {{\n", json_string(format::kBudget));
  // Shifting by 20 turns bytes into whole MiB, rounding down: 2147483648 gives 2048.
  out += fmt::format("    {}: {}\n", json_string(format::kCeiling), budget_bytes >> 20);
  out += "  }\n";
  out += "}\n";
  return out;
}

std::vector<std::string> table_pieces(const std::vector<Phase>& phases, uint64_t budget_bytes) {
  std::vector<std::string> pieces = {
      "\n  phase     peak_mb   end_mb   dur_s   status  detail\n",
      "  --------  --------  -------  ------  ------  ------------------------------\n",
  };
  for (const Phase& p : phases) {
    std::string detail;
    for (const auto& [key, value] : p.extras) {
      if (!detail.empty()) detail += ' ';
      detail += fmt::format("{}={}", key, value);
    }
    // The widths are minimums: a longer name or number pushes its row out of line but is not cut.
    pieces.push_back(fmt::format("  {:<8}  {:>8}  {:>7}  {:>6}  {:>6}  {}\n", p.name, fixed(p.peak_rss_mb, 1),
                                 fixed(p.end_rss_mb, 1), fixed(p.duration_s, 1), p.failed ? "FAIL" : "ok",
                                 detail));
  }
  pieces.push_back(fmt::format("  budget: {}={}\n\n", format::kCeiling, budget_bytes >> 20));
  return pieces;
}

void print_table(const std::vector<Phase>& phases, uint64_t budget_bytes) {
  for (const std::string& piece : table_pieces(phases, budget_bytes)) write_stderr(piece);
}

}  // namespace kestrova
