/*
 * Turns results files into RunFile values: read_set expands the paths into files, read_results
 * loads one file's text, parse_results checks it and parse_phase reads one entry under "phases".
 * Failures travel back as strings in std::expected, and the first one ends the read, so a caller
 * gets either the runs or one message. Messages start with the path concerned, which parse_phase
 * leaves for its caller to add.
 */
#include "report/results.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kestrova::report {
namespace {

using nlohmann::json;

// Required in each phase: parse_phase refuses a phase that lacks one of these or holds a
// non-number there.
constexpr std::string_view kFigures[] = {"peak_rss_mb", "end_rss_mb", "duration_s"};
// May be absent. A value that is not a number is dropped without an error.
constexpr std::string_view kOptionalFigure = "time_to_serving_ms";

std::expected<PhaseRecord, std::string> parse_phase(const std::string& name, const json& value) {
  if (!value.is_object()) return std::unexpected("phases." + name + " is not an object");
  PhaseRecord phase;
  for (std::string_view figure : kFigures) {
    auto found = value.find(figure);
    if (found == value.end()) return std::unexpected("phases." + name + "." + std::string(figure) + " is missing");
    if (!found->is_number()) return std::unexpected("phases." + name + "." + std::string(figure) + " is not a number");
    phase.figures.emplace(figure, found->get<double>());
  }
  auto failed = value.find("failed");
  if (failed == value.end() || !failed->is_boolean()) {
    return std::unexpected("phases." + name + ".failed is missing or not true/false");
  }
  phase.failed = failed->get<bool>();
  // The second pass picks up the optional figure and the counters. A figure written as 512 is a
  // whole number to the JSON library too, so the search through kFigures keeps it from also
  // landing among the counters. Fractions, strings and booleans under other keys are dropped.
  for (const auto& [key, item] : value.items()) {
    if (key == kOptionalFigure && item.is_number()) {
      phase.figures.emplace(key, item.get<double>());
    } else if (item.is_number_integer() && std::find(std::begin(kFigures), std::end(kFigures), key) == std::end(kFigures)) {
      phase.counters.emplace(key, item.get<int64_t>());
    }
  }
  return phase;
}

}  // namespace

std::expected<RunFile, std::string> parse_results(std::string_view text, const std::string& path) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    // what() reads "[json.exception.parse_error.101] parse error at line 1, ...".
    std::string_view reason = e.what();
    // Drops the library's bracketed tag, so the message keeps just the readable part.
    if (size_t bracket = reason.find("] "); reason.starts_with("[") && bracket != std::string_view::npos) {
      reason.remove_prefix(bracket + 2);
    }
    return std::unexpected(path + ": not JSON: " + std::string(reason));
  }
  auto shape_error = [&](const std::string& what) { return std::unexpected(path + ": not a kestrova results file: " + what); };
  if (!root.is_object()) return shape_error("the top level is not an object");
  RunFile run;
  run.path = path;
  // A missing commit or timestamp leaves RunFile's default in place, but one of the wrong type is
  // refused. A timestamp written as 1.0 counts as a fraction and fails.
  if (auto commit = root.find("commit"); commit != root.end()) {
    if (!commit->is_string()) return shape_error("commit is not a string");
    run.commit = commit->get<std::string>();
  }
  if (auto timestamp = root.find("timestamp"); timestamp != root.end()) {
    if (!timestamp->is_number_integer()) return shape_error("timestamp is not a whole number");
    run.timestamp = timestamp->get<int64_t>();
  }
  auto phases = root.find("phases");
  if (phases == root.end() || !phases->is_object()) return shape_error("phases is missing or not an object");
  if (phases->empty()) return shape_error("phases is empty");
  for (const auto& [name, value] : phases->items()) {
    auto phase = parse_phase(name, value);
    if (!phase) return shape_error(phase.error());
    run.phases.emplace(name, std::move(*phase));
  }
  return run;
}

std::expected<RunFile, std::string> read_results(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(path.string() + ": cannot read: " + std::strerror(errno));
  std::stringstream text;
  text << file.rdbuf();
  // An empty file passes this check and is then reported by parse_results as not JSON.
  if (file.bad()) return std::unexpected(path.string() + ": cannot read: " + std::strerror(errno));
  return parse_results(text.str(), path.string());
}

std::expected<std::vector<RunFile>, std::string> read_set(const std::vector<std::string>& paths) {
  std::vector<RunFile> runs;
  for (const std::string& name : paths) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // A path that does not exist is not a directory either, so it goes on to read_results, which
    // reports it. A file named directly needs no .json extension.
    if (std::filesystem::is_directory(name, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(name, ec)) {
        if (entry.path().extension() == ".json" && !entry.is_directory()) files.push_back(entry.path());
      }
      // Checked before the empty test: a directory that cannot be opened also yields no files, and
      // would otherwise be reported as having none.
      if (ec) return std::unexpected(name + ": cannot read: " + ec.message());
      if (files.empty()) return std::unexpected(name + ": no .json results files in this directory");
      // Directory iteration has no specified order; sorting makes the order of the runs
      // repeatable.
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(name);
    }
    for (const auto& file : files) {
      auto run = read_results(file);
      if (!run) return std::unexpected(run.error());
      runs.push_back(std::move(*run));
    }
  }
  return runs;
}

}  // namespace kestrova::report
