/*
 * Builds the whole report model from one or two sets of runs. The helpers take the sets as a list
 * of pointers, so the same code serves a lone set and a base with its new runs, and each per-side
 * vector follows the order of that list. With a base, build_model first compares the sets and
 * works out for each phase where instructions and heap went; regressions_of then copies the
 * matching parts to each regressed row, so it has to run after them. The pointers serve only
 * during the build, and the sides and phases hold values of their own.
 */
#include "report/model/model.h"

#include <fmt/format.h>

#include <algorithm>

#include "format/keys.h"
#include "report/read/settings.h"

namespace kestrova::report {
namespace {

using Sets = std::vector<const std::vector<RunFile>*>;

// Phases and figures are ordered over all sides together, so a figure only one side has still gets
// an entry for the other, with a spread of no values, and sides[i] stays the same side throughout.
std::vector<PhaseModel> phases_of(const Sets& sides) {
  std::vector<PhaseModel> phases;
  for (const std::string& phase : phase_order(sides)) {
    PhaseModel model{.phase = phase};
    for (const auto* runs : sides) model.runs.push_back(phase_runs(*runs, phase));
    for (const std::string& figure : figure_order(sides, phase)) {
      FigureSpreads spreads{.figure = figure};
      for (const auto* runs : sides) spreads.sides.push_back(spread(values_of(*runs, phase, figure)));
      model.figures.push_back(std::move(spreads));
    }
    phases.push_back(std::move(model));
  }
  return phases;
}

// "c0ffee0" before "1234abc" when its first run came first.
std::vector<std::string> commits_of(const std::vector<RunFile>& runs) {
  std::vector<const RunFile*> by_time;
  for (const RunFile& run : runs) by_time.push_back(&run);
  // Stable, so runs with the same timestamp keep the order they were read in.
  std::stable_sort(by_time.begin(), by_time.end(), [](auto* a, auto* b) { return a->timestamp < b->timestamp; });
  std::vector<std::string> commits;
  for (const RunFile* run : by_time) {
    // A linear search rather than a set, which would lose the order by time.
    if (std::find(commits.begin(), commits.end(), run->commit) == commits.end()) commits.push_back(run->commit);
  }
  return commits;
}

// A run without a detail document, or with an empty value, adds nothing, so an empty result means
// that no run said. The set sorts the values, which lets differ() compare two results directly.
template <typename Field>
std::vector<std::string> distinct(const std::vector<RunFile>& runs, Field field) {
  std::set<std::string> values;
  for (const RunFile& run : runs) {
    if (!run.detail) continue;
    if (std::string value = field(*run.detail); !value.empty()) values.insert(value);
  }
  return {values.begin(), values.end()};
}

SideRecord record_of(const std::vector<RunFile>& runs) {
  SideRecord record{.versions = distinct(runs, [](const RunDetail& d) { return d.version; }),
                   .node_paths = distinct(runs, [](const RunDetail& d) { return d.node_path; }),
                   .node_sha256s = distinct(runs, [](const RunDetail& d) { return d.node_sha256; }),
                   .started_at = distinct(runs, [](const RunDetail& d) { return d.started_at; }),
                   .machines = distinct(runs, [](const RunDetail& d) { return d.machine; }),
                   .kernels = distinct(runs, [](const RunDetail& d) { return d.kernel; })};
  std::vector<double> loads;
  for (const RunFile& run : runs) {
    if (!run.detail) continue;
    if (run.detail->load) loads.push_back(*run.detail->load);
    // Tested after the load is taken, so a run that names no host still counts towards the load
    // average.
    if (run.detail->host.empty()) continue;
    auto host = std::find_if(record.hosts.begin(), record.hosts.end(),
                             [&](const HostRuns& h) { return h.host == run.detail->host; });
    // insert() returns the new element's position, which stays good even if the vector had to move
    // its elements.
    if (host == record.hosts.end()) host = record.hosts.insert(host, {.host = run.detail->host});
    host->runs.push_back(run.path);
  }
  record.load = spread(loads);
  return record;
}

// Whether two sides' values differ, when both have some.
bool differ(const std::vector<std::string>& base, const std::vector<std::string>& next) {
  // Both lists must be sorted and without repeats, as distinct() returns them. One extra value is
  // enough to differ: {"6.1"} against {"6.1", "6.8"} does. A side that names none proves nothing,
  // so the answer is then false.
  return !base.empty() && !next.empty() && base != next;
}

double highest_mb(const RunDetail& detail) {
  double high = 0;
  for (const auto& [t, mb] : detail.timeline) high = std::max(high, mb);
  return high;
}

// The run whose memory peak is the side's median, if any run has a timeline.
const RunFile* median_run(const std::vector<RunFile>& runs) {
  std::vector<const RunFile*> timed;
  for (const RunFile& run : runs) {
    if (run.detail && !run.detail->timeline.empty()) timed.push_back(&run);
  }
  if (timed.empty()) return nullptr;
  std::sort(timed.begin(), timed.end(),
            [](const RunFile* a, const RunFile* b) { return highest_mb(*a->detail) < highest_mb(*b->detail); });
  // The lower middle, so that the result is a run that took place and not an average of two: of
  // four runs it is index 1, the second lowest peak. The pointer leads into the caller's `runs`,
  // and side_of depends on that to recognise the run by its address.
  return timed[(timed.size() - 1) / 2];
}

Side side_of(std::string name, const std::vector<RunFile>& runs) {
  Side side{.name = std::move(name), .runs = runs.size(), .commits = commits_of(runs), .record = record_of(runs)};
  // minmax_element returns the end iterator for an empty set, which must not be read; the
  // timestamps then stay 0.
  if (!runs.empty()) {
    auto [first, last] = std::minmax_element(
        runs.begin(), runs.end(), [](const RunFile& a, const RunFile& b) { return a.timestamp < b.timestamp; });
    side.first_timestamp = first->timestamp;
    side.last_timestamp = last->timestamp;
  }
  for (const RunFile& run : runs) {
    // Values from all runs gather in one set per setting, so a setting with more than one value is
    // one the side's runs did not share.
    for (const auto& [setting, value] : settings_of(run)) side.settings[setting].insert(value);
  }
  const RunFile* median = median_run(runs);
  for (const RunFile& run : runs) {
    if (!run.detail || run.detail->timeline.empty()) continue;
    // Compares addresses, not contents, so `runs` must be the same vector that median_run
    // searched.
    side.timelines.push_back({.path = run.path, .median = &run == median, .points = run.detail->timeline});
  }
  if (median != nullptr) side.median_spans = median->detail->spans;
  std::vector<double> rates;
  for (const RunFile& run : runs) {
    if (!run.detail || !run.detail->achieved_rps) continue;
    rates.push_back(*run.detail->achieved_rps);
    // This marks the run with the median memory peak, as in the timelines, not the run with the
    // median rate. No answers are marked when that run has no achieved rate.
    RunTimeline answers{.path = run.path, .median = &run == median};
    for (size_t second = 0; second < run.detail->answered_per_second.size(); ++second) {
      // Each count covers a whole second and is placed at its middle: the first at 0.5, the second
      // at 1.5.
      answers.points.emplace_back(static_cast<double>(second) + 0.5, run.detail->answered_per_second[second]);
    }
    side.load_answers.push_back(std::move(answers));
  }
  // Without a rate the field stays unset, which keeps "no load phase figures" apart from a rate of
  // 0.
  if (!rates.empty()) side.achieved_rps = spread(rates).median;
  return side;
}

// The latency at `key` ("p99_ms") of the calls of `kind` in `phase` of a
// run whose phase passed, if its detail document has it.
std::optional<double> latency_of(const RunFile& run, const std::string& phase, const std::string& kind,
                                 const std::string& key) {
  // No detail comes back for a run whose phase did not pass, which keeps the latencies of failed
  // phases out of the medians.
  const RunDetail* detail = passed_detail(run, phase);
  if (detail == nullptr) return std::nullopt;
  auto calls = detail->latency.find(phase);
  if (calls == detail->latency.end()) return std::nullopt;
  auto stats = calls->second.find(kind);
  if (stats == calls->second.end()) return std::nullopt;
  auto value = stats->second.find(key);
  if (value == stats->second.end()) return std::nullopt;
  return value->second;
}

// The order here has to match latency_columns(), for a row's medians are matched to the labels by
// position alone. Both walk kPercentiles and then add the maximum; a key added to one needs its
// label in the other.
std::vector<std::string> latency_keys() {
  std::vector<std::string> keys;
  for (const format::Percentile& p : format::kPercentiles) keys.emplace_back(p.key);
  keys.emplace_back(format::kMaxMs);
  return keys;
}

std::vector<std::string> latency_columns() {
  std::vector<std::string> labels;
  // {:g} drops needless zeros: 50 becomes "p50" and 99.9 becomes "p99.9".
  for (const format::Percentile& p : format::kPercentiles) labels.push_back(fmt::format("p{:g}", p.p));
  labels.emplace_back("max");
  return labels;
}

std::vector<LatencyRow> latency_rows(const Sets& sides) {
  const std::vector<std::string> keys = latency_keys();
  std::vector<LatencyRow> rows;
  for (const std::string& phase : phase_order(sides)) {
    // Every kind of call some run made in the phase, even where it failed.
    std::set<std::string> kinds;
    for (const auto* runs : sides) {
      for (const RunFile& run : *runs) {
        if (!run.detail) continue;
        if (auto calls = run.detail->latency.find(phase); calls != run.detail->latency.end()) {
          for (const auto& [kind, percentiles] : calls->second) kinds.insert(kind);
        }
      }
    }
    // A kind seen only where the phase failed still gets its row, with no value in any column,
    // because latency_of turns those runs down.
    for (const std::string& kind : kinds) {
      LatencyRow row{.phase = phase, .kind = kind};
      for (const auto* runs : sides) {
        std::vector<std::optional<double>> medians;
        // Each column's median is taken by itself, so the p50 and the p99 of one row may come from
        // different runs.
        for (const std::string& key : keys) {
          std::vector<double> values;
          for (const RunFile& run : *runs) {
            if (auto value = latency_of(run, phase, kind, key)) values.push_back(*value);
          }
          const Spread s = spread(values);
          medians.push_back(s.n > 0 ? std::optional<double>(s.median) : std::nullopt);
        }
        row.medians.push_back(std::move(medians));
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

RunsByCommit runs_by_commit(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  std::map<std::string, std::vector<RunFile>> by_commit;
  std::map<std::string, CommitRuns> points;
  for (const auto* set : {&base, &next}) {
    for (const RunFile& run : *set) {
      by_commit[run.commit].push_back(run);
      // emplace leaves an existing entry as it is, so the timestamp given here counts only for a
      // commit's first run; the minimum below then finds the earliest, as runs need not come in
      // order of time.
      auto [it, inserted] = points.emplace(run.commit, CommitRuns{.commit = run.commit, .first_seen = run.timestamp});
      CommitRuns& point = it->second;
      point.first_seen = std::min(point.first_seen, run.timestamp);
      ++point.runs;
      const std::string side = set == &base ? "base" : "new";
      // A commit with runs on both sides gets both names, each once. Without a base there are no
      // sides to tell apart, and the list stays empty.
      if (!base.empty() && std::find(point.sides.begin(), point.sides.end(), side) == point.sides.end()) {
        point.sides.push_back(side);
        std::sort(point.sides.begin(), point.sides.end());
      }
    }
  }
  // With a single commit there is nothing to set side by side, so the result is left empty.
  if (points.size() < 2) return {};
  RunsByCommit history;
  // By commit name first, so commits first seen at the same time keep that order.
  for (auto& [commit, point] : points) history.commits.push_back(std::move(point));
  std::stable_sort(history.commits.begin(), history.commits.end(),
                   [](const CommitRuns& a, const CommitRuns& b) { return a.first_seen < b.first_seen; });
  const std::vector<std::string> phases = phase_order({&base, &next});
  for (const FigureInfo& info : measured_figures()) {
    FigureByCommit figure{.figure = std::string(info.name)};
    for (const std::string& phase : phases) {
      PhaseByCommit line{.phase = phase};
      bool any = false;
      for (const CommitRuns& point : history.commits) {
        const Spread s = spread(values_of(by_commit[point.commit], phase, figure.figure));
        // A commit without a value still takes its place, so that medians[i] belongs to
        // commits[i]: values at the first and third of three commits give 3, none, 4.
        line.medians.push_back(s.n > 0 ? std::optional<double>(s.median) : std::nullopt);
        any |= s.n > 0;
      }
      if (any) figure.lines.push_back(std::move(line));
    }
    if (!figure.lines.empty()) history.figures.push_back(std::move(figure));
  }
  return history;
}

// Runs are copied into groups because phases_of works on whole sets; each group goes in as the
// only side. The map yields the series in order of suffix.
std::vector<TrackerSeries> series_of(const std::vector<RunFile>& runs) {
  std::map<std::string, std::vector<RunFile>> by_suffix;
  for (const RunFile& run : runs) by_suffix[series_suffix(run)].push_back(run);
  std::vector<TrackerSeries> series;
  for (const auto& [suffix, members] : by_suffix) series.push_back({.suffix = suffix, .phases = phases_of({&members})});
  return series;
}

// The comparison's regressed rows by phase, each with where it went: the
// phase's function changes and call paths under an instruction count, its
// sites under a heap peak.
std::vector<PhaseRegressions> regressions_of(const ReportModel& model) {
  // Needs model.comparison to be set, as it is read unchecked, and the function, call graph and
  // site lists to be filled already.
  std::vector<PhaseRegressions> by_phase;
  for (const CompareRow& row : model.comparison->rows) {
    if (row.verdict != Verdict::kRegressed) continue;
    // Only the last group is checked, so this relies on the comparison listing a phase's rows next
    // to each other; rows apart would open a second group for the same phase.
    if (by_phase.empty() || by_phase.back().phase != row.phase) by_phase.push_back({.phase = row.phase});
    Regression regression{.row = row};
    if (row.figure == format::kNodeInstructions) {
      for (const auto& [phase, functions] : model.functions) {
        if (phase == row.phase) regression.functions = functions;
      }
      for (const PhasePaths& graph : model.call_graphs) {
        if (graph.graph.phase == row.phase) regression.paths = graph.paths;
      }
    }
    for (auto [figure, measure] : {std::pair{format::kHeapPeak, SiteMeasure::kBytesAtPeak},
                                   std::pair{format::kHeapAllocations, SiteMeasure::kAllocations}}) {
      const std::vector<SiteChange>* sites = find_heap_sites(model, row.phase, measure);
      // Both measures are looked up for every row, but only the one that belongs to the row's
      // figure is used. A regressed row of another figure, or a phase without sites, keeps an
      // empty list.
      if (sites != nullptr && row.figure == figure) regression.sites = largest_site_changes(*sites);
    }
    by_phase.back().regressions.push_back(std::move(regression));
  }
  return by_phase;
}

}  // namespace

// The pointer leads into `phase`, so it is good only while that model lives and its figures are
// not changed.
const FigureSpreads* find_figure(const PhaseModel& phase, std::string_view figure) {
  auto found = std::find_if(phase.figures.begin(), phase.figures.end(),
                            [&](const FigureSpreads& f) { return f.figure == figure; });
  return found == phase.figures.end() ? nullptr : &*found;
}

// The result points into `model` and must not outlive it. Phases without sites were never added to
// the lists, so nullptr is an ordinary answer here.
const std::vector<SiteChange>* find_heap_sites(const ReportModel& model, std::string_view phase, SiteMeasure measure) {
  const auto& lists = measure == SiteMeasure::kBytesAtPeak ? model.heap_sites : model.allocation_sites;
  auto found = std::find_if(lists.begin(), lists.end(), [&](const auto& sites) { return sites.first == phase; });
  return found == lists.end() ? nullptr : &found->second;
}

// Counts rows, not phases: one phase with two regressed rows and another with one give 3.
size_t regression_count(const ReportModel& model) {
  size_t count = 0;
  for (const PhaseRegressions& phase : model.regressions) count += phase.regressions.size();
  return count;
}

std::vector<std::string> side_names(const ReportModel& model) {
  std::vector<std::string> names;
  for (const Side& side : model.sides) names.push_back(side.name);
  return names;
}

ReportModel build_model(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const Rules& rules) {
  ReportModel model{.rules = rules};
  Sets sides;
  // An empty base is what selects the summary; the comparison, the regressions and the per-phase
  // lists then stay empty.
  if (base.empty()) {
    model.sides.push_back(side_of("runs", next));
    sides = {&next};
    model.summary = summarize(next);
  } else {
    model.sides.push_back(side_of("base", base));
    model.sides.push_back(side_of("new", next));
    sides = {&base, &next};
    model.comparison = compare(base, next, rules);
    const SideRecord &base_record = model.sides[0].record, &next_record = model.sides[1].record;
    model.different_machines = differ(base_record.machines, next_record.machines);
    model.different_kernels = differ(base_record.kernels, next_record.kernels);
    for (const std::string& phase : phase_order(sides)) {
      model.functions.emplace_back(phase, function_changes(base, next, phase));
      if (auto graph = phase_call_graph(base, next, phase)) {
        // Uses the function changes added just above for the same phase, and has to read the graph
        // before the next line moves it away.
        std::vector<CallPath> paths = call_paths(*graph, model.functions.back().second);
        model.call_graphs.push_back({std::move(*graph), std::move(paths)});
      }
      // Phases without sites are left out, unlike the function changes, which get an entry for
      // each phase even when empty.
      if (auto sites = heap_site_changes(base, next, phase); !sites.empty()) {
        model.heap_sites.emplace_back(phase, std::move(sites));
      }
      if (auto sites = heap_site_changes(base, next, phase, SiteMeasure::kAllocations); !sites.empty()) {
        model.allocation_sites.emplace_back(phase, std::move(sites));
      }
    }
    // Must follow the loop: run earlier, it would find no functions, paths or sites to attach to
    // the rows.
    model.regressions = regressions_of(model);
  }
  model.phases = phases_of(sides);
  auto has = [](const RunFile& run) { return run.detail.has_value(); };
  model.has_detail = std::any_of(base.begin(), base.end(), has) || std::any_of(next.begin(), next.end(), has);
  model.latency_columns = latency_columns();
  model.latency = latency_rows(sides);
  model.by_commit = runs_by_commit(base, next);
  // Only the new runs go to the tracker series; the base is there to be compared with.
  model.series = series_of(next);
  return model;
}

}  // namespace kestrova::report
