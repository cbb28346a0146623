/*
 * Builds one list of commits from two kinds of source: a benchmark data file, whose entries each
 * become a record, and a folder of runs, which becomes a single record. Both kinds store their
 * values under the same series names, so read_history can afterwards join records by commit id
 * without knowing where they came from. The join runs over everything read, and only then is the
 * list sorted by time, since a later source can still move a commit to an earlier time. The first
 * source that cannot be read ends the whole read with its error.
 */
#include "report/read/history_input.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "format/keys.h"
#include "report/read/results.h"
#include "report/read/settings.h"
#include "util/quote.h"
#include "util/read_all.h"

namespace kestrova::report {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What github-action-benchmark writes before the JSON of data.js.
constexpr std::string_view kDataJsPrefix = "window.BENCHMARK_DATA";

// The commit a run names when kestrova could not find one.
constexpr std::string_view kUnknownCommit = "unknown";

// The suffix follows the phase directly: phase ingest, an empty suffix and figure heap_peak give
// "kestrova/ingest heap_peak". The text has to match the bench names of the data file exactly, or
// one series splits in two when sources are merged.
std::string series_name(const std::string& phase, const std::string& suffix, const std::string& figure) {
  return fmt::format("kestrova/{}{} {}", phase, suffix, figure);
}

// The message's first line, control characters made spaces: it is printed as it is.
std::string subject_of(const std::string& message) {
  // A message without a line break is taken whole, as find then gives npos.
  std::string subject = message.substr(0, message.find('\n'));
  for (char& c : subject) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and UTF-8
    // letters would turn into spaces.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return subject;
}

// "min 11.50, max 12.30 over 5 runs", as the tracker file's extra says it;
// the value alone, one run, where it does not.
SeriesValue bench_value(double value, const json& bench) {
  // The fallback is a spread of zero over the one run that SeriesValue starts with.
  SeriesValue out{.median = value, .min = value, .max = value};
  auto extra = bench.find("extra");
  if (extra == bench.end() || !extra->is_string()) return out;
  double min = 0, max = 0;
  unsigned runs = 0;
  // The spread counts only if three numbers were read and the value lies within them. With the
  // extra "min 11.50, max 12.30 over 5 runs", a value of 11.9 takes it, while 12.4 stays a lone
  // value of one run.
  if (std::sscanf(extra->get<std::string>().c_str(), "min %lf, max %lf over %u runs", &min, &max, &runs) == 3 &&
      min <= value && value <= max && runs > 0) {
    out.min = min;
    out.max = max;
    out.runs = runs;
  }
  return out;
}

// One entry of the data file, `at` naming it in errors: a commit, its time
// and the benches of kestrova's tracker file.
std::expected<CommitRecord, std::string> read_entry(const json& entry, const std::string& at) {
  // The contains tests must precede the lookups: operator[] on a const object may not be asked for
  // a key that is not there.
  const json* commit = entry.is_object() && entry.contains("commit") ? &entry["commit"] : nullptr;
  if (!commit || !commit->is_object() || !commit->contains("id") || !(*commit)["id"].is_string() ||
      (*commit)["id"].get<std::string>().empty()) {
    return std::unexpected(at + " names no commit (commit.id): it cannot be placed");
  }
  CommitRecord record{.id = (*commit)["id"].get<std::string>()};
  auto time = commit->contains("timestamp") && (*commit)["timestamp"].is_string()
                  ? parse_iso_time((*commit)["timestamp"].get<std::string>())
                  : std::nullopt;
  if (!time) {
    return std::unexpected(
        fmt::format("{} (commit {}) has no commit.timestamp "
                    "of the form 2026-01-01T09:00:00Z: "
                    "it cannot be placed",
                    at, short_commit(record.id)));
  }
  record.time = *time;
  if (auto message = commit->find("message"); message != commit->end() && message->is_string()) {
    record.subject = subject_of(message->get<std::string>());
  }
  auto benches = entry.find("benches");
  if (benches == entry.end() || !benches->is_array()) return std::unexpected(at + ".benches is missing or not a list");
  for (const json& bench : *benches) {
    // Another tool's benches may share the file.
    if (!bench.is_object() || !bench.contains("name") || !bench["name"].is_string() || !bench.contains("value") ||
        !bench["value"].is_number()) {
      continue;
    }
    const std::string name = bench["name"].get<std::string>();
    const double value = bench["value"].get<double>();
    if (!name.starts_with("kestrova/") || !std::isfinite(value)) continue;
    const SeriesValue read = bench_value(value, bench);
    // Each bench of an entry repeats the entry's run count, so the largest is taken rather than
    // the sum: three benches over 5 runs are 5 runs, not 15. An entry with no bench of ours stays
    // at 0 runs but is still a commit.
    record.runs = std::max(record.runs, read.runs);
    record.values[name].push_back(read);
  }
  return record;
}

// The commits of github-action-benchmark's data file, each entry one.
std::expected<std::vector<CommitRecord>, std::string> read_data_file(const std::string& path, std::string text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && std::string_view(text).substr(start).starts_with(kDataJsPrefix)) {
    const size_t equals = text.find('=', start);
    // Cutting through the equals sign leaves the JSON, with perhaps a closing semicolon for the
    // loop below. Without an equals sign the text becomes empty and fails in the parser, which
    // gives the usual error.
    text.erase(0, equals == std::string::npos ? text.size() : equals + 1);
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == ';'))
      text.pop_back();
  }
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception&) {
    return std::unexpected(path + ": not a benchmark data file (data.js or its JSON)");
  }
  // Tested before the entries, so that a results file given by mistake gets this hint and not the
  // general error.
  if (root.is_object() && root.contains(format::kPhases)) {
    return std::unexpected(path +
                           ": a kestrova results file: --history reads "
                           "a folder of runs per commit");
  }
  auto entries = root.is_object() ? root.find("entries") : root.end();
  if (!root.is_object() || entries == root.end() || !entries->is_object()) {
    return std::unexpected(path + ": not a benchmark data file: it has no entries object");
  }
  std::vector<CommitRecord> commits;
  // Suites share one list, so a commit found in two of them appears twice here; read_history joins
  // the two.
  for (const auto& [suite, list] : entries->items()) {
    if (!list.is_array()) return std::unexpected(fmt::format("{}: entries.{} is not a list", path, suite));
    for (size_t i = 0; i < list.size(); ++i) {
      auto record = read_entry(list[i], fmt::format("{}: entries.{}[{}]", path, suite, i));
      if (!record) return std::unexpected(record.error());
      commits.push_back(std::move(*record));
    }
  }
  return commits;
}

// One commit: the runs of a folder, which must all name it.
std::expected<CommitRecord, std::string> read_commit_folder(const std::string& path) {
  // read_set has already dropped repeats and the plain results file of a run that also has its
  // detail document, so the count below takes such a run once.
  auto runs = read_set({path});
  if (!runs) return std::unexpected(runs.error());
  CommitRecord record;
  for (const RunFile& run : *runs) {
    if (run.commit.empty() || run.commit == kUnknownCommit) {
      return std::unexpected(
          fmt::format("{}: the run names no commit ({}): it cannot be placed", run.path, quote_text(run.commit)));
    }
    if (run.timestamp <= 0) return std::unexpected(run.path + ": the run has no timestamp: it cannot be placed");
    if (record.id.empty()) {
      record = {.id = run.commit, .time = run.timestamp};
    } else if (run.commit != record.id) {
      return std::unexpected(fmt::format("{}: runs of two commits, {} and {}: give a folder per commit", path,
                                         quote_text(record.id), quote_text(run.commit)));
    }
    // Files come in name order, which need not be the order of time, so every run is compared.
    record.time = std::min(record.time, run.timestamp);
    ++record.runs;
    const std::string suffix = series_suffix(run);
    for (const auto& [phase, recorded] : run.phases) {
      // A failed phase adds no values, yet its run is still counted in record.runs.
      if (recorded.failed) continue;
      for (const auto& [figure, value] : recorded.figures) {
        record.values[series_name(phase, suffix, figure)].push_back({.median = value, .min = value, .max = value});
      }
    }
  }
  return record;
}

}  // namespace

std::optional<int64_t> parse_iso_time(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const std::string copy(text);
  int used = 0;
  // The %n stores how many characters were read and is not counted in the result, hence 6 for
  // seven arguments. The copy is there because sscanf needs a terminated string.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) !=
      6) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(static_cast<size_t>(used));
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  }
  int offset = 0;
  if (rest == "Z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int hours = 0, minutes = 0;
    if (std::from_chars(rest.data() + 1, rest.data() + 3, hours).ec != std::errc() ||
        std::from_chars(rest.data() + 4, rest.data() + 6, minutes).ec != std::errc()) {
      return std::nullopt;
    }
    // The offset is what local time is ahead of UTC, so it is subtracted at the end:
    // 09:00:00+01:00 gives 3600 and comes out as 08:00:00 UTC.
    offset = (rest[0] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
  } else {
    return std::nullopt;
  }
  // A second of 60 is let through for leap seconds; timegm carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_sec = second;
  tm.tm_min = minute;
  tm.tm_hour = hour;
  tm.tm_mday = day;
  tm.tm_mon = month - 1;
  tm.tm_year = year - 1900;
  // timegm takes the fields as UTC, where mktime would apply the time zone of the machine.
  return static_cast<int64_t>(::timegm(&tm)) - offset;
}

std::expected<std::vector<CommitRecord>, std::string> read_history(const std::vector<std::string>& paths) {
  std::vector<CommitRecord> read;
  for (const std::string& path : paths) {
    std::error_code ec;
    // A path that does not exist is no directory either, so it falls through to read_all, whose
    // error is passed on.
    if (fs::is_directory(path, ec)) {
      auto commit = read_commit_folder(path);
      if (!commit) return std::unexpected(commit.error());
      read.push_back(std::move(*commit));
      continue;
    }
    auto text = read_all(path);
    if (!text) return std::unexpected(text.error());
    auto commits = read_data_file(path, std::move(*text));
    if (!commits) return std::unexpected(commits.error());
    for (CommitRecord& commit : *commits) read.push_back(std::move(commit));
  }
  // One record per commit, at the first place it was read.
  std::vector<CommitRecord> commits;
  // Holds places rather than pointers, because commits may move its records as it grows.
  std::map<std::string, size_t> index;
  for (CommitRecord& record : read) {
    auto [it, inserted] = index.emplace(record.id, commits.size());
    if (inserted) {
      commits.push_back(std::move(record));
      continue;
    }
    CommitRecord& merged = commits[it->second];
    merged.time = std::min(merged.time, record.time);
    if (merged.subject.empty()) merged.subject = record.subject;
    // Here the counts are added, unlike within one entry: sources of 5 and 2 runs make 7.
    merged.runs += record.runs;
    for (auto& [series, values] : record.values) {
      auto& into = merged.values[series];
      into.insert(into.end(), values.begin(), values.end());
    }
  }
  std::stable_sort(commits.begin(), commits.end(),
                   [](const CommitRecord& a, const CommitRecord& b) { return a.time < b.time; });
  return commits;
}

}  // namespace kestrova::report
