#include "run/heap_profile.h"

#include <algorithm>

#include <fmt/format.h>

#include "format/keys.h"
#include "format/phases.h"
#include "util/proc.h"
#include "util/writable.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFigure = format::kHeapPeak;

// Has the node's massif write `command`'s snapshots to `file` and reads them.
std::expected<MassifFile, std::string> snapshots_of(const RunContext& ctx, std::string_view command,
                                                    const fs::path& file) {
  auto written = write_snapshots(ctx.valgrind->valgrind, ctx.node->pid(), command, file);
  if (!written) return std::unexpected(written.error());
  auto read = read_massif(file);
  if (!read) return std::unexpected(read.error());
  if (read->snapshots.empty()) return std::unexpected(file.string() + " holds no snapshot");
  return read;
}

void heap_missing(Phase& phase, std::string why) {
  phase.detail.heap.reset();
  set_missing(phase.detail, kFigure, std::move(why));
}

// The node's executable, as its massif names the command.
std::vector<AddressRange> node_code(pid_t pid, const MassifFile& file) {
  auto files = mapped_files(pid);
  if (!files) return {};
  std::error_code ec;
  const fs::path cwd = fs::read_symlink(proc_file(pid, "cwd"), ec);
  return executable_ranges(*files, std::string_view(file.command).substr(0, file.command.find(' ')), cwd);
}

}  // namespace

HeapStart start_heap(RunContext& ctx) {
  HeapStart start{.phases_before = ctx.phases.size(), .pid = ctx.node->pid(), .snapshot = {}, .error = {}};
  auto now = snapshots_of(ctx, "detailed_snapshot", ctx.valgrind->valgrind.dir / "start.snapshots");
  if (now) {
    start.snapshot = std::move(now->snapshots.front());
  } else {
    start.error = "cannot take the heap snapshot at the phase's start: " + now.error();
  }
  return start;
}

void finish_heap(RunContext& ctx, const HeapStart& start) {
  if (ctx.phases.size() == start.phases_before) return;
  Phase& phase = ctx.phases.back();
  if (ctx.node->exited()) return heap_missing(phase, "the node was not running at the phase's end");
  const bool relaunched = ctx.node->pid() != start.pid;
  if (!relaunched && !start.snapshot) return heap_missing(phase, start.error);
  const fs::path& dir = ctx.valgrind->valgrind.dir;
  auto end = snapshots_of(ctx, "detailed_snapshot", dir / "end.snapshots");
  if (!end) return heap_missing(phase, "cannot take the heap snapshot at the phase's end: " + end.error());
  auto all = snapshots_of(ctx, "all_snapshots", dir / "all.snapshots");
  if (!all) return heap_missing(phase, "cannot read the heap snapshots: " + all.error());

  // A relaunched node's snapshots are all its own, from its start.
  const HeapSnapshot& last = end->snapshots.front();
  std::vector<const HeapSnapshot*> edges = {&last};
  if (!relaunched) edges.insert(edges.begin(), &*start.snapshot);
  const uint64_t from = relaunched ? 0 : start.snapshot->time;
  const HeapSnapshot* peak = phase_peak(all->snapshots, from, last.time, edges);
  if (peak == nullptr || !peak->tree) return heap_missing(phase, "massif kept no detailed snapshot in the phase");
  phase.detail.heap = HeapPeak{
      .bytes = peak->heap_bytes,
      .sites = heap_sites(*peak->tree, node_code(ctx.node->pid(), *all), format::kListedHeapSites)};

  // The phase's own snapshots, for ms_print.
  std::vector<const HeapSnapshot*> kept(edges.begin(), edges.end() - 1);
  for (const HeapSnapshot& snapshot : all->snapshots) {
    if (snapshot.time >= from && snapshot.time <= last.time) kept.push_back(&snapshot);
  }
  kept.push_back(edges.back());
  const fs::path file = dir / fmt::format("{}.massif", phase.name);
  if (auto error = write_whole_file(file, massif_text(*all, kept))) {
    return heap_missing(phase, fmt::format("cannot write {}: {}", file.string(), *error));
  }
}

const HeapSnapshot* phase_peak(const std::vector<HeapSnapshot>& snapshots, uint64_t from, uint64_t to,
                               const std::vector<const HeapSnapshot*>& edges) {
  const HeapSnapshot* peak = nullptr;
  auto consider = [&](const HeapSnapshot& snapshot) {
    if (peak == nullptr || snapshot.heap_bytes > peak->heap_bytes ||
        (snapshot.heap_bytes == peak->heap_bytes && snapshot.time < peak->time)) {
      peak = &snapshot;
    }
  };
  for (const HeapSnapshot* edge : edges) consider(*edge);
  for (const HeapSnapshot& snapshot : snapshots) {
    if (snapshot.time >= from && snapshot.time <= to) consider(snapshot);
  }
  return peak;
}

std::vector<AddressRange> executable_ranges(const std::vector<MappedFile>& files, std::string_view program,
                                            const fs::path& cwd) {
  std::error_code ec;
  const fs::path given(program);
  const fs::path resolved = program.find('/') == std::string_view::npos ? fs::path()
                            : given.is_absolute()                       ? fs::weakly_canonical(given, ec)
                                                                        : fs::weakly_canonical(cwd / given, ec);
  std::vector<AddressRange> by_path, by_name;
  for (const MappedFile& file : files) {
    const fs::path path(file.path);
    if (!resolved.empty() && path == resolved) by_path.push_back({file.start, file.end});
    if (path.filename() == given.filename()) by_name.push_back({file.start, file.end});
  }
  return by_path.empty() ? by_name : by_path;
}

std::optional<UnseenMemory> unseen_memory(const std::vector<Phase>& phases, double rss_at_start_mb,
                                          double min_growth_mb) {
  double highest_mb = 0;
  uint64_t heap_bytes = 0;
  for (const Phase& phase : phases) {
    // The relaunched node starts over: its memory is no growth.
    if (phase.name == format::kRestartPhase) continue;
    highest_mb = std::max(highest_mb, phase.peak_rss_mb);
    if (phase.detail.heap) heap_bytes = std::max(heap_bytes, phase.detail.heap->bytes);
  }
  const double growth_mb = highest_mb - rss_at_start_mb;
  if (growth_mb < min_growth_mb) return std::nullopt;
  if (static_cast<double>(heap_bytes) >= growth_mb * 1024 * 1024 / 8) return std::nullopt;
  return UnseenMemory{.rss_growth_mb = growth_mb, .heap_peak_bytes = heap_bytes};
}

std::optional<double> rss_at_ingest_start_mb(const std::vector<Phase>& phases,
                                             const std::vector<RssReading>& timeline) {
  const auto ingest =
      std::find_if(phases.begin(), phases.end(), [](const Phase& p) { return p.name == format::kIngestPhase; });
  if (ingest == phases.end() || timeline.empty()) return std::nullopt;
  const auto after = std::find_if(timeline.begin(), timeline.end(),
                                  [&](const RssReading& r) { return r.at > ingest->detail.started; });
  const RssReading& reading = after == timeline.begin() ? *after : *(after - 1);
  return static_cast<double>(reading.kib) / 1024.0;
}

std::string heap_summary(const std::vector<Phase>& phases) {
  std::string text;
  for (const Phase& phase : phases) {
    if (!text.empty()) text += ", ";
    if (phase.detail.heap) {
      text += fmt::format("{} {}", phase.name, phase.detail.heap->bytes);
    } else {
      text += fmt::format("{} not measured ({})", phase.name, missing_reason(phase.detail, kFigure));
    }
  }
  return text;
}

}  // namespace kestrova
