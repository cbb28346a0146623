/*
 * Reads results files into RunFile records and gathers them into a base and a new side, taking
 * care that one run does not count twice. Names are expanded to files, each file's text is read up
 * to a size limit, and parse_results checks its shape. The phases have to be parsed before the
 * detail document, because the detail adds figures to phase records that already exist. Errors are
 * texts handed up through std::expected, with the path or field put in front on the way, and the
 * first one ends the read. read_set removes repeats within a side; read_sets then refuses runs or
 * folders the two sides share.
 */
#include "report/read/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "format/keys.h"
#include "report/read/figures.h"
#include "util/fd.h"
#include "util/os_error.h"
#include "util/read_all.h"

namespace kestrova::report {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A failed phase may hold a negative figure, so -1 passes there and nowhere else. Values that are
// not finite or exceed kMaxFigure are refused in either case; kMaxFigure itself still passes.
std::expected<void, std::string> check_plausible(const std::string& field, double value, bool failed) {
  if (std::isfinite(value) && value <= kMaxFigure && (value >= 0 || failed)) return {};
  return std::unexpected(fmt::format("{} is {}, not a plausible figure (0 to {:g})", field, value, kMaxFigure));
}

// Works in two passes: the figures every phase must have are looked up by key, then the remaining
// whole numbers are sorted into measured figures and counters.
std::expected<PhaseRecord, std::string> parse_phase(const std::string& name, const json& value) {
  if (!value.is_object()) return std::unexpected("phases." + name + " is not an object");
  const std::string prefix = "phases." + name + ".";
  PhaseRecord phase;
  // Read first because the plausibility checks below depend on it.
  auto failed = value.find(format::kFailed);
  if (failed == value.end() || !failed->is_boolean()) {
    return std::unexpected(prefix + std::string(format::kFailed) + " is missing or not true/false");
  }
  phase.failed = failed->get<bool>();
  for (const format::Figure& figure : format::kPhaseFigures) {
    const std::string field = prefix + std::string(figure.key);
    auto found = value.find(figure.key);
    if (found == value.end()) return std::unexpected(field + " is missing");
    if (!found->is_number()) return std::unexpected(field + " is not a number");
    if (auto plausible = check_plausible(field, found->get<double>(), phase.failed); !plausible) {
      return std::unexpected(plausible.error());
    }
    phase.figures.emplace(figure.key, found->get<double>());
  }
  for (const auto& [key, item] : value.items()) {
    // Keys the first pass took are skipped, so a required figure written as a whole number is not
    // handled again. Fractions, texts and booleans under other keys are ignored without an error.
    if (!item.is_number_integer() || phase.figures.contains(key)) continue;
    if (!is_counter(key)) {
      // A measured figure the harness writes as a whole number.
      if (auto plausible = check_plausible(prefix + key, item.get<double>(), phase.failed); !plausible) {
        return std::unexpected(plausible.error());
      }
      phase.figures.emplace(key, item.get<double>());
    } else {
      phase.counters.emplace(key, item.get<int64_t>());
    }
  }
  return phase;
}

// A detail document's number at `key` of `object`, checked as a figure.
std::expected<std::optional<double>, std::string> detail_figure(const json& object, std::string_view key,
                                                                const std::string& field, bool failed) {
  auto found = object.find(key);
  // Absence is no error. Callers therefore test twice: the outer result for a failure, then the
  // optional inside it for a value.
  if (found == object.end()) return std::nullopt;
  if (!found->is_number()) return std::unexpected(field + " is not a number");
  if (auto plausible = check_plausible(field, found->get<double>(), failed); !plausible) {
    return std::unexpected(plausible.error());
  }
  return found->get<double>();
}

// Follows the keys down from `object`. A missing key, a step that is not an object, or a final
// value that is neither text nor number gives "", so descriptive fields cannot make a file
// unreadable. A number comes back as its JSON text: 2 becomes "2".
std::string text_at(const json& object, std::initializer_list<std::string_view> path) {
  const json* at = &object;
  for (std::string_view key : path) {
    if (!at->is_object()) return "";
    auto found = at->find(key);
    if (found == at->end()) return "";
    at = &*found;
  }
  if (at->is_string()) return at->get<std::string>();
  if (at->is_number()) return at->dump();
  return "";
}

// "Intel Xeon · 2 cores · 7936 MiB", or with the kernel first: the machine,
// not its load.
std::string host_text(const json& run, bool with_kernel) {
  const std::string kernel = with_kernel ? text_at(run, {format::kHost, format::kKernel}) : "";
  const std::string cpu = text_at(run, {format::kHost, format::kCpuModel});
  const std::string cores = text_at(run, {format::kHost, format::kCores});
  const std::string memory = text_at(run, {format::kHost, format::kMemoryMb});
  std::string out;
  // The units are added only where there is a number, since " cores" on its own would not count as
  // empty. Without a CPU model, 2 cores and 7936 MiB give "2 cores · 7936 MiB", with no separator
  // in front.
  for (const std::string& part : {kernel, cpu, cores.empty() ? "" : cores + " cores", memory.empty() ? "" : memory + " MiB"}) {
    if (part.empty()) continue;
    out += (out.empty() ? "" : " \u00b7 ") + part;
  }
  return out;
}

// The one-minute load average when the run started.
std::optional<double> load_at_start(const json& run) {
  // Whatever is missing or of another shape gives no load rather than an error, like the other
  // facts about the host.
  auto host = run.find(format::kHost);
  if (host == run.end() || !host->is_object()) return std::nullopt;
  auto average = host->find(format::kLoadAverage);
  // The test for empty has to come before front(), which may not be called on an empty list.
  if (average == host->end() || !average->is_array() || average->empty() || !average->front().is_number()) {
    return std::nullopt;
  }
  const double load = average->front().get<double>();
  if (!std::isfinite(load) || load < 0) return std::nullopt;
  return load;
}

// A phase's list of functions with the largest self cost.
std::expected<std::vector<std::pair<std::string, double>>, std::string> parse_functions(const json& list,
                                                                                         const std::string& field) {
  // The order of the list is kept as the document gives it; nothing here sorts by cost.
  if (!list.is_array()) return std::unexpected(field + " is not a list");
  std::vector<std::pair<std::string, double>> functions;
  for (const json& entry : list) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number()) {
      return std::unexpected(field + " holds an entry other than [name, instructions]");
    }
    std::string name = entry[0].get<std::string>();
    // The function's name goes into the error, so the entry can be found in a long list. Passing
    // false means that a negative cost is refused even in a failed phase.
    if (auto plausible = check_plausible(field + " of " + name, entry[1].get<double>(), false); !plausible) {
      return std::unexpected(plausible.error());
    }
    functions.emplace_back(std::move(name), entry[1].get<double>());
  }
  return functions;
}

// A phase's heap sites, each {"bytes": n, "allocations": n, "frames": [[function, location], ...]};
// documents from before allocations were counted give none.
std::expected<std::vector<AllocationSite>, std::string> parse_heap_sites(const json& list, const std::string& field) {
  if (!list.is_array()) return std::unexpected(field + " is not a list");
  std::vector<AllocationSite> sites;
  for (size_t i = 0; i < list.size(); ++i) {
    const json& entry = list[i];
    // The place in the list goes into the errors, so a fault in the third site is reported at [2].
    const std::string at = fmt::format("{}[{}]", field, i);
    if (!entry.is_object()) return std::unexpected(at + " is not an object");
    AllocationSite site;
    auto bytes = detail_figure(entry, format::kSiteBytes, at + "." + std::string(format::kSiteBytes), false);
    if (!bytes) return std::unexpected(bytes.error());
    // Bytes are required while allocations below are not. Here the outer result is fine and the
    // optional inside it is empty.
    if (!*bytes) return std::unexpected(at + "." + std::string(format::kSiteBytes) + " is missing");
    site.bytes = **bytes;
    auto allocations =
        detail_figure(entry, format::kSiteAllocations, at + "." + std::string(format::kSiteAllocations), false);
    if (!allocations) return std::unexpected(allocations.error());
    // A site without a count gets 0, so a reader of the record cannot tell it from a counted zero.
    site.allocations = allocations->value_or(0);
    auto frames = entry.find(format::kSiteFrames);
    if (frames == entry.end() || !frames->is_array()) {
      return std::unexpected(at + "." + std::string(format::kSiteFrames) + " is missing or not a list");
    }
    for (const json& frame : *frames) {
      if (!frame.is_array() || frame.size() != 2 || !frame[0].is_string() || !frame[1].is_string()) {
        return std::unexpected(at + "." + std::string(format::kSiteFrames) +
                               " holds an entry other than [function, location]");
      }
      site.frames.push_back({frame[0].get<std::string>(), frame[1].get<std::string>()});
    }
    sites.push_back(std::move(site));
  }
  return sites;
}

// The heap part of a phase's detail: its peak and allocation count join the
// judged figures of `record`, its two lists of sites go to `out`.
std::expected<void, std::string> parse_heap(const std::string& name, const json& phase, const std::string& prefix,
                                            PhaseRecord& record, RunDetail& out) {
  for (const std::string_view key : {format::kHeapPeak, format::kHeapAllocations}) {
    auto figure = detail_figure(phase, key, prefix + std::string(key), record.failed);
    if (!figure) return std::unexpected(figure.error());
    // emplace does not overwrite: if parse_phase already took this figure from the results file,
    // that value stays.
    if (*figure) record.figures.emplace(key, **figure);
  }
  // Pairs each key with the map it fills, so both lists go through the same checks. The maps are
  // held by pointer so that the loop writes to `out` and not to copies.
  for (auto [key, lists] : {std::pair{format::kHeapSites, &out.heap_sites},
                            std::pair{format::kHeapAllocationSites, &out.allocation_sites}}) {
    auto list = phase.find(key);
    if (list == phase.end()) continue;
    auto parsed = parse_heap_sites(*list, prefix + std::string(key));
    if (!parsed) return std::unexpected(parsed.error());
    // An empty list leaves no entry, so a phase found in either map has at least one site.
    if (!parsed->empty()) lists->emplace(name, std::move(*parsed));
  }
  return {};
}

// The load phase's achieved rate and its answers second by second.
std::expected<void, std::string> parse_load(const json& load, const std::string& prefix, bool failed, RunDetail& out) {
  auto achieved = detail_figure(load, format::kAchievedRps, prefix + "load." + std::string(format::kAchievedRps), failed);
  if (!achieved) return std::unexpected(achieved.error());
  // Stays empty when the document gives no rate, which is different from a rate of 0.
  out.achieved_rps = *achieved;
  auto seconds = load.find(format::kAnsweredPerSecond);
  // A missing list, or a value that is no list, is passed over; a bad entry inside a list is an
  // error.
  if (seconds == load.end() || !seconds->is_array()) return {};
  for (const json& count : *seconds) {
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // refused too.
    if (!count.is_number() || !(count.get<double>() >= 0) || count.get<double>() > kMaxFigure) {
      return std::unexpected(prefix + "load." + std::string(format::kAnsweredPerSecond) +
                             " holds an entry other than a count");
    }
    out.answered_per_second.push_back(count.get<double>());
  }
  return {};
}

// A phase's calls: each kind's latencies go to `out`, and those judged as
// figures of their own to `record`.
std::expected<void, std::string> parse_calls(const json& calls, const std::string& phase, const std::string& prefix,
                                             PhaseRecord& record, RunDetail& out) {
  if (!calls.is_object()) return std::unexpected(prefix + "calls is not an object");
  for (const auto& [kind, stats] : calls.items()) {
    if (!stats.is_object()) return std::unexpected(prefix + "calls." + kind + " is not an object");
    // The lookup creates the entry, so a kind of call is recorded even when it has no latencies at
    // all.
    std::map<std::string, double>& percentiles = out.latency[phase][kind];
    for (const auto& [key, number] : stats.items()) {
      // The other members of the stats, such as the number of attempts, are not latencies and are
      // left alone here.
      if (!key.ends_with("_ms")) continue;
      auto figure = detail_figure(stats, key, prefix + "calls." + kind + "." + key, record.failed);
      if (!figure) return std::unexpected(figure.error());
      // The inner optional needs no test: the key comes from iterating over this same object, so
      // it is present.
      percentiles.emplace(key, **figure);
    }
    // A kind of call never made has no latency to judge.
    auto count = stats.find(format::kAttemptsTimed);
    // Only a number of 0 or less rules the latencies out. Where the count is missing or is no
    // number, the kind is taken as timed. Either way the percentiles stay in out.latency, and just
    // the judged figures depend on this.
    const bool timed = count == stats.end() || !count->is_number() || count->get<double>() > 0;
    for (const JudgedLatency& judged : judged_latencies()) {
      auto found = percentiles.find(std::string(judged.percentile));
      // Both the kind and the percentile must match, so p50_ms of add_episode fills
      // add_episode_p50_ms and leaves the search figures untouched.
      if (judged.kind == kind && found != percentiles.end() && timed) record.figures.emplace(judged.figure, found->second);
    }
  }
  return {};
}

// What the detail document says of a phase the results file has: the
// judged figures join `record`, the rest goes to `out`.
std::expected<void, std::string> parse_phase_detail(const std::string& name, const json& value,
                                                    const std::string& prefix, PhaseRecord& record, RunDetail& out) {
  if (auto list = value.find(format::kFunctions); list != value.end()) {
    auto functions = parse_functions(*list, prefix + std::string(format::kFunctions));
    if (!functions) return std::unexpected(functions.error());
    // Unlike the heap sites, an empty list of functions is stored, so the phase then has an entry
    // with nothing in it.
    out.functions.emplace(name, std::move(*functions));
  }
  if (auto graph = value.find(format::kCallGraph); graph != value.end()) {
    auto parsed = parse_call_graph(*graph, prefix + std::string(format::kCallGraph));
    if (!parsed) return std::unexpected(parsed.error());
    out.call_graphs.emplace(name, std::move(*parsed));
  }
  if (auto heap = parse_heap(name, value, prefix, record, out); !heap) return std::unexpected(heap.error());
  // These figures are optional: a document without one leaves the record as it was, and no value
  // is made up for it.
  for (const std::string_view key : {format::kNodeCpu.key, format::kHwm.key, format::kNodeInstructions}) {
    auto figure = detail_figure(value, key, prefix + std::string(key), record.failed);
    if (!figure) return std::unexpected(figure.error());
    if (*figure) record.figures.emplace(key, **figure);
  }
  // The restart's time as the detail's finer probes read it is the one judged.
  auto serving = detail_figure(value, format::kTimeToServing, prefix + std::string(format::kTimeToServing), record.failed);
  if (!serving) return std::unexpected(serving.error());
  // Replaces what parse_phase may have stored. If the results file says 1250 and the detail 1180,
  // 1180 remains; emplace would have kept 1250.
  if (*serving) record.figures.insert_or_assign(std::string(format::kTimeToServing), **serving);
  // A load that is not an object is ignored, whereas calls of the wrong type, just below, are
  // reported by parse_calls.
  if (auto load = value.find(format::kLoad); load != value.end() && load->is_object()) {
    if (auto parsed = parse_load(*load, prefix, record.failed, out); !parsed) return std::unexpected(parsed.error());
  }
  if (auto calls = value.find(format::kCalls); calls != value.end()) {
    if (auto parsed = parse_calls(*calls, name, prefix, record, out); !parsed) {
      return std::unexpected(parsed.error());
    }
  }
  return {};
}

// The detail's phases: each one's span, and for a phase the results file
// has, what parse_phase_detail reads.
std::expected<void, std::string> parse_detail_phases(const json& phases, RunFile& run, RunDetail& out) {
  if (!phases.is_object()) return std::unexpected("detail.phases is not an object");
  for (const auto& [name, value] : phases.items()) {
    const std::string prefix = "detail.phases." + name + ".";
    if (!value.is_object()) return std::unexpected("detail.phases." + name + " is not an object");
    PhaseSpan span{.phase = name};
    // The pointers let one loop fill both ends of the span. An end the document does not give
    // keeps its initial value. Negative times are refused here even if the phase failed.
    for (auto [key, at] : {std::pair{format::kStart, &span.start_s}, std::pair{format::kEnd, &span.end_s}}) {
      auto figure = detail_figure(value, key, prefix + std::string(key), false);
      if (!figure) return std::unexpected(figure.error());
      if (*figure) *at = **figure;
    }
    // Stored before the lookup below, because a phase that only the detail knows still has its
    // span. Moving this after the `continue` would lose it.
    out.spans.push_back(span);
    auto record = run.phases.find(name);
    if (record == run.phases.end()) continue;
    if (auto parsed = parse_phase_detail(name, value, prefix, record->second, out); !parsed) {
      return std::unexpected(parsed.error());
    }
  }
  return {};
}

// The memory readings, [seconds, KiB] each, kept in MiB.
std::expected<void, std::string> parse_timeline(const json& timeline, RunDetail& out) {
  if (!timeline.is_array()) return std::unexpected("detail.rss_timeline is not a list");
  for (const json& reading : timeline) {
    if (!reading.is_array() || reading.size() != 2 || !reading[0].is_number() || !reading[1].is_number()) {
      return std::unexpected("detail.rss_timeline holds an entry other than [seconds, KiB]");
    }
    // Only the second number is converted: a reading of 204800 KiB is kept as 200 MiB.
    out.timeline.emplace_back(reading[0].get<double>(), reading[1].get<double>() / 1024);
  }
  return {};
}

// The run record: what ran where, into `out`; the clocks' steps into
// `intervals`.
std::expected<void, std::string> parse_run_record(const json& record, RunDetail& out, PollIntervals& intervals) {
  out.version = text_at(record, {format::kVersion});
  out.node_path = text_at(record, {format::kNode, format::kNodePath});
  out.node_sha256 = text_at(record, {format::kNode, format::kNodeSha256});
  out.host = host_text(record, /*with_kernel=*/true);
  out.machine = host_text(record, /*with_kernel=*/false);
  out.kernel = text_at(record, {format::kHost, format::kKernel});
  out.load = load_at_start(record);
  out.started_at = text_at(record, {format::kStartedAt});
  // Both steps are recorded in milliseconds, but the enrich interval is kept in seconds. A poll of
  // 3000 becomes 3, while a probe of 250 stays 250. A step that is not recorded leaves its
  // interval as it stood.
  for (auto [key, at, per_ms] : {std::tuple{format::kEnrichPollMs, &intervals.enrich_poll_s, 0.001},
                                 std::tuple{format::kServingProbeMs, &intervals.serving_probe_ms, 1.0}}) {
    auto ms = detail_figure(record, key, "detail.run." + std::string(key), false);
    if (!ms) return std::unexpected(ms.error());
    if (*ms) *at = **ms * per_ms;
  }
  if (auto valgrind = record.find(format::kValgrind); valgrind != record.end()) {
    out.valgrind = text_at(*valgrind, {format::kValgrindVersion});
    // The text is filled in even without a version, so that it is non-empty whenever the record
    // has this key.
    if (out.valgrind.empty()) out.valgrind = "valgrind";
    // Older documents name no tool: they come from --instructions.
    out.valgrind_tool = text_at(*valgrind, {format::kValgrindTool});
    if (out.valgrind_tool.empty()) out.valgrind_tool = format::kCallgrind;
  }
  if (auto heaptrack = record.find(format::kHeaptrack); heaptrack != record.end()) {
    // Read after valgrind and into the same fields, so if a record has both keys, heaptrack is
    // what remains.
    out.valgrind = text_at(*heaptrack, {"version"});
    if (out.valgrind.empty()) out.valgrind = format::kHeaptrack;
    out.valgrind_tool = format::kHeaptrack;
  }
  return {};
}

// Adds what the detail document holds to `run`: judged figures to its
// phases, the rest to its detail.
std::expected<void, std::string> parse_detail(const json& detail, RunFile& run) {
  if (!detail.is_object()) return std::unexpected("detail is not an object");
  // Filled apart from `run` and moved in at the end. The phase records of `run` are changed along
  // the way, though, so after an error the run is half filled and must be dropped, as
  // parse_results does.
  RunDetail out;
  if (auto phases = detail.find(format::kPhases); phases != detail.end()) {
    if (auto parsed = parse_detail_phases(*phases, run, out); !parsed) return std::unexpected(parsed.error());
  }
  if (auto timeline = detail.find(format::kTimeline); timeline != detail.end()) {
    if (auto parsed = parse_timeline(*timeline, out); !parsed) return std::unexpected(parsed.error());
  }
  // A run record that is not an object is skipped, and the intervals then stay as they were.
  if (auto record = detail.find(format::kRun); record != detail.end() && record->is_object()) {
    if (auto parsed = parse_run_record(*record, out, run.intervals); !parsed) return std::unexpected(parsed.error());
  }
  // Set even when the detail is an empty object. read_set and read_sets go by whether this is
  // present, not by what it holds.
  run.detail = std::move(out);
  return {};
}

// A pipe (a shell's <(cat run.json)) or a device has no file behind it to be
// reached by two names: each such name is an input of its own.
bool is_stream(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A name whose status cannot be read counts as no stream, so it takes the path of an ordinary
  // file and its error comes from there.
  return !ec && (fs::is_fifo(status) || fs::is_character_file(status));
}

// The .json files a name stands for: itself, or those in its directory.
std::expected<std::vector<fs::path>, std::string> files_named(const std::string& name) {
  std::error_code ec;
  // Anything but a directory is returned as given, whether or not it exists; a missing file is
  // reported by the code that goes on to resolve it.
  if (!fs::is_directory(name, ec)) return std::vector<fs::path>{name};
  // Asked before the listing, since such a directory may have no .json files of its own and would
  // then get the less helpful error below.
  if (fs::is_directory(fs::path(name) / "old", ec) && fs::is_directory(fs::path(name) / "new", ec)) {
    const std::string dir = fs::path(name).lexically_normal().string();
    // The normalised path keeps a closing slash, which is cut so that "runs/ab/" gives
    // "runs/ab/old" and not "runs/ab//old".
    return std::unexpected(fmt::format("{0}: an A/B directory; compare its sides with: kestrova-report --base {1}/old {1}/new",
                                       name, dir.ends_with('/') ? dir.substr(0, dir.size() - 1) : dir));
  }
  std::vector<fs::path> files;
  // Steps with increment(ec) because ++ would throw on a failed read. An error ends the loop, and
  // the test after it keeps a half-read directory from passing for a whole one.
  for (fs::directory_iterator it(name, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Subdirectories are not entered, and one whose own name ends in .json is left out as well.
    if (it->path().extension() == ".json" && !it->is_directory(type_ec)) files.push_back(it->path());
  }
  if (ec) return std::unexpected(file_error("cannot read", name, ec));
  if (files.empty()) return std::unexpected(name + ": no .json results files in this directory");
  // A directory is listed in no particular order; sorting gives the same order of runs each time.
  std::sort(files.begin(), files.end());
  return files;
}

// The text of `path`, refused unread when it is larger than a results file
// may be. Opened without waiting for a writer, so a named pipe nobody
// writes to reads as empty rather than blocking for ever; a device or pipe
// has no size, so reading stops once past the limit.
std::expected<std::string, std::string> read_bounded(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(error_text(errno));
  // Opening a directory for reading succeeds, so it has to be turned away here to get a clear
  // error.
  if (S_ISDIR(info.st_mode)) return std::unexpected(error_text(EISDIR));
  // st_size says how much there is to read only for a regular file, so the early refusal is
  // limited to those.
  if (S_ISREG(info.st_mode) && static_cast<uintmax_t>(info.st_size) > kMaxFileBytes) {
    return std::unexpected(fmt::format("{} bytes is too large for a results file (at most {} MiB)", info.st_size,
                                       kMaxFileBytes >> 20));
  }
  // A writer that is there may still be writing: wait for its bytes.
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return std::unexpected(error_text(errno));
  }
  auto text = read_all(fd.get(), kMaxFileBytes);
  if (!text) return std::unexpected(error_text(text.error()));
  // For a pipe or a device this is the only size check. It also catches a regular file that grew
  // after fstat.
  if (text->size() > kMaxFileBytes) {
    return std::unexpected(fmt::format("too large for a results file (at most {} MiB)", kMaxFileBytes >> 20));
  }
  return std::move(*text);
}

// The folder whose runs a name gives: a directory itself, else the file's
// folder; none for a pipe or a device, or a name that cannot be resolved.
std::optional<std::string> folder_of(const std::string& name) {
  if (is_stream(name)) return std::nullopt;
  std::error_code ec;
  // A file linked from elsewhere belongs to the folder that holds the link, because only the
  // folder is resolved and not the file.
  const fs::path folder = fs::is_directory(name, ec) ? fs::path(name) : fs::path(name).parent_path();
  // A bare name such as run.json has an empty parent, which stands for the current directory.
  // Resolving links and ".." lets two spellings of one folder compare equal.
  const fs::path real = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return std::nullopt;
  return real.string();
}

// A folder with runs on both sides, in one line with the fix: after a
// shell pattern (--base old/*.json new/*.json), --base takes the first file
// and the others land on the new side. None when the sides share no folder.
std::optional<std::string> shared_folder(const std::vector<std::string>& base, const std::vector<std::string>& next) {
  for (const std::string& base_name : base) {
    const auto folder = folder_of(base_name);
    if (!folder) continue;
    for (const std::string& next_name : next) {
      // `folder` holds a value at this point, so a new name without a folder, such as a pipe,
      // cannot equal it.
      if (folder_of(next_name) != folder) continue;
      std::error_code ec;
      // The message shows the folder as the user typed it, not the resolved path used for the
      // comparison.
      const fs::path shown = fs::is_directory(base_name, ec) ? fs::path(base_name) : fs::path(base_name).parent_path();
      const std::string dir = shown.empty() ? "." : shown.lexically_normal().string();
      return fmt::format("{} holds runs of both sides ({} as base, {} as new): --base takes one path, so a shell "
                         "pattern after it gives the rest to the new side; give the folder (--base {}) and keep "
                         "each side's runs in a folder of its own",
                         dir, base_name, next_name, dir);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<RunFile, std::string> parse_results(std::string_view text, const std::string& path) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    // what() reads "[json.exception.parse_error.101] parse error at line 1, ...".
    std::string_view reason = e.what();
    if (size_t bracket = reason.find("] "); reason.starts_with("[") && bracket != std::string_view::npos) {
      reason.remove_prefix(bracket + 2);
    }
    return std::unexpected(path + ": not JSON: " + std::string(reason));
  }
  auto shape_error = [&](const std::string& what) { return std::unexpected(path + ": not a kestrova results file: " + what); };
  if (!root.is_object()) return shape_error("the top level is not an object");
  RunFile run;
  run.path = path;
  // A placeholder for text parsed straight from memory; read_results puts the resolved path here.
  run.real_path = path;
  if (auto commit = root.find(format::kCommit); commit != root.end()) {
    if (!commit->is_string()) return shape_error("commit is not a string");
    run.commit = commit->get<std::string>();
  }
  if (auto timestamp = root.find(format::kTimestamp); timestamp != root.end()) {
    if (!timestamp->is_number_integer()) return shape_error("timestamp is not a whole number");
    run.timestamp = timestamp->get<int64_t>();
  }
  // The budget is optional, and one of another shape is passed over, unlike a commit or timestamp
  // of the wrong type, which refuses the file.
  if (auto budget = root.find(format::kBudget); budget != root.end() && budget->is_object()) {
    if (auto ceiling = budget->find(format::kCeiling); ceiling != budget->end() && ceiling->is_number_integer()) {
      run.budget_mb = ceiling->get<int64_t>();
    }
  }
  auto phases = root.find(format::kPhases);
  if (phases == root.end() || !phases->is_object()) return shape_error("phases is missing or not an object");
  if (phases->empty()) return shape_error("phases is empty");
  for (const auto& [name, value] : phases->items()) {
    auto phase = parse_phase(name, value);
    if (!phase) return shape_error(phase.error());
    run.phases.emplace(name, std::move(*phase));
  }
  if (auto detail = root.find(format::kDetail); detail != root.end()) {
    if (auto parsed = parse_detail(*detail, run); !parsed) return shape_error(parsed.error());
    // The detail is taken out before the text below is made, so a detail document and the plain
    // results file of the same run end up with equal results_text.
    root.erase(format::kDetail);
  }
  // Written anew from the parsed tree instead of kept from the input: the library holds object
  // keys in sorted order, so neither spacing nor the order of keys affects the comparison.
  run.results_text = root.dump();
  return run;
}

std::expected<RunFile, std::string> read_results(const fs::path& path) {
  const std::string name = path.string();
  auto text = read_bounded(path);
  if (!text) return std::unexpected(file_error("cannot read", name, text.error()));
  auto run = parse_results(*text, name);
  std::error_code ec;
  // An empty real_path marks a stream, and same_run in read_sets relies on it to keep such a run
  // from matching another.
  if (run) run->real_path = is_stream(path) ? "" : fs::weakly_canonical(path, ec).string();
  return run;
}

std::expected<std::vector<RunFile>, std::string> read_set(const std::vector<std::string>& paths) {
  std::vector<RunFile> runs;
  std::set<std::string> seen;
  for (const std::string& name : paths) {
    auto files = files_named(name);
    if (!files) return std::unexpected(files.error());
    for (const fs::path& file : *files) {
      if (!is_stream(file)) {
        std::error_code ec;
        const fs::path real = fs::canonical(file, ec);
        if (ec) return std::unexpected(file_error("cannot read", file.string(), ec));
        // A file reached twice, say by its own name and through its directory or a link, is read
        // once and the repeat dropped without a message.
        if (!seen.insert(real.string()).second) continue;
      }
      auto run = read_results(file);
      if (!run) return std::unexpected(run.error());
      runs.push_back(std::move(*run));
    }
  }
  // The results file of a run that also came as a detail document.
  std::set<std::string> detailed;
  // Collected in a pass of its own, because the detail document may come after the plain file it
  // replaces.
  for (const RunFile& run : runs) {
    if (run.detail) detailed.insert(run.results_text);
  }
  // Only runs without detail are removed. A plain file and its detail document leave one run; two
  // detail documents with equal results both stay.
  std::erase_if(runs, [&](const RunFile& run) { return !run.detail && detailed.contains(run.results_text); });
  return runs;
}

std::expected<RunSets, std::string> read_sets(const std::vector<std::string>& base, const std::vector<std::string>& next) {
  RunSets sets;
  // The new side is read first, so when both sides are unreadable its error is the one reported.
  auto read_next = read_set(next);
  if (!read_next) return std::unexpected(read_next.error());
  sets.next = std::move(*read_next);
  // With no base there is nothing to compare, and the checks between the sides are skipped.
  if (base.empty()) return sets;
  auto read_base = read_set(base);
  if (!read_base) return std::unexpected(read_base.error());
  sets.base = std::move(*read_base);
  // One run by two names: one file twice, or a results file and its own
  // detail document (a pipe's run is one of its own, however like another
  // it reads).
  const auto same_run = [](const RunFile& a, const RunFile& b) {
    if (a.real_path.empty() || b.real_path.empty()) return false;
    // Equal text counts only when exactly one of the two has a detail document. Two plain files at
    // different paths are two runs even if they read alike.
    return a.real_path == b.real_path || (a.detail.has_value() != b.detail.has_value() && a.results_text == b.results_text);
  };
  for (const RunFile& run : sets.base) {
    auto same = std::find_if(sets.next.begin(), sets.next.end(), [&](const RunFile& other) { return same_run(run, other); });
    if (same == sets.next.end()) continue;
    // The second name is added only if it differs from the first.
    return std::unexpected(run.path + ": the same run is given as both a base and a new run" +
                           (same->path == run.path ? "" : " (as " + same->path + ")"));
  }
  // Comes after the search for a shared run, whose message is more exact: one file given on both
  // sides also shares its folder and would otherwise be reported as that.
  if (auto shared = shared_folder(base, next)) return std::unexpected(*shared);
  return sets;
}

}  // namespace kestrova::report
