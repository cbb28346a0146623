/*
 * Records a heap trace per launch of the node and turns the traces into heap figures on the
 * phases. The set-up steps fill ctx.heap, which then carries the tool, the trace directory and the
 * list of lives; while it is unset the steps and hooks return early. The order matters:
 * prepare_heap, make_trace_dir, then begin_trace before a launch, and finish_heap once the phases
 * have run. finish_heap maps phases to lives through phase_windows, writes figures or reasons into
 * ctx.phases, and the summary functions read them back from there.
 */
#include "run/heap_profile.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "format/keys.h"
#include "format/phases.h"
#include "run/valgrind_mode.h"
#include "util/os_error.h"
#include "util/say.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kFigure = format::kHeapPeak;
constexpr std::string_view kCounts = format::kHeapAllocations;
// As SIZE_MAX equals no index into heap.lives, the per-life loop in finish_heap passes such a
// phase over.
constexpr size_t kNoLife = SIZE_MAX;

// Where the node's library writes its raw trace, each life anew: the node's
// environment, which names it, is the same for both.
fs::path raw_trace(const HeapMode& heap) { return heap.dir / "trace.raw"; }

// The counts live inside detail.heap, so dropping it loses both figures and both need the reason.
void heap_missing(Phase& phase, const std::string& why) {
  phase.detail.heap.reset();
  set_missing(phase.detail, kFigure, why);
  set_missing(phase.detail, kCounts, why);
}

uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
  // Without this clamp a negative difference would turn into a huge unsigned number. Fractions of
  // a millisecond are cut: 1.9 ms gives 1.
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Moves the site list out of the window, so a window can be counted once.
AllocationCounts counts_of(WindowHeap& window) {
  return {.allocations = window.allocations,
          .allocated_bytes = window.allocated_bytes,
          .temporary = window.temporary,
          .sites = std::move(window.sites_by_allocations)};
}

// One life's trace read and split over the phases that are its own.
std::expected<TraceHeap, std::string> read_life(const TraceLife& life, const std::vector<TraceWindow>& windows) {
  // A recording error wins over whatever the trace file holds, so a partly written trace is not
  // read as if it were whole.
  if (!life.error.empty()) return std::unexpected(life.error);
  auto trace = read_heap_trace(life.trace);
  if (!trace) return std::unexpected("cannot read the heap trace: " + trace.error());
  // An empty trace becomes an error, since a peak of 0 bytes would look like a measurement.
  if (trace->events.empty()) {
    return std::unexpected(
        "heaptrack saw no allocation: its library was not loaded into the node (a statically linked node, or a "
        "script, whose library it does not follow into the program the script runs)");
  }
  return trace_heap(*trace, windows, format::kListedHeapSites, format::kListedAllocationSites);
}

// Copies the lives' traces into `dir` (made if need be). Returns the error text.
std::optional<std::string> keep_traces(const HeapMode& heap, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return file_error("cannot create", dir.string(), ec);
  for (const TraceLife& life : heap.lives) {
    // A life whose recording failed may have left no file; it is skipped so that the other life's
    // trace is still kept.
    if (!fs::exists(life.trace, ec)) continue;
    // Overwriting lets a second run with the same detail path replace the earlier copies;
    // copy_file would otherwise report an error for a file that exists.
    fs::copy_file(life.trace, dir / life.trace.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return file_error("cannot copy", life.trace.string(), ec);
  }
  return std::nullopt;
}

}  // namespace

bool prepare_heap(const Args& args, const RunTimings&, RunContext& ctx) {
  if (!args.heap) return true;
  const char* path = std::getenv("PATH");
  std::error_code ec;
  // The ec overload does not throw: if the link cannot be read, the search gets an empty path and
  // goes on.
  auto heaptrack = find_heaptrack(path != nullptr ? path : "", fs::read_symlink("/proc/self/exe", ec));
  if (!heaptrack) {
    say("--heap: {}", heaptrack.error());
    return false;
  }
  say("--heap: the node runs with {}'s library loaded, which records every allocation and free", heaptrack->version);
  warn_without_symbols(ctx.server_bin);
  ctx.heap = HeapMode{.heaptrack = std::move(*heaptrack), .dir = {}, .lives = {}};
  return true;
}

bool make_trace_dir(const Args&, const RunTimings&, RunContext& ctx) {
  if (!ctx.heap) return true;
  // The directory is empty until this step, so begin_trace and heap_environment, which build paths
  // from it, must come later.
  ctx.heap->dir = ctx.data_dir / "heaptrack";
  std::error_code ec;
  fs::create_directories(ctx.heap->dir, ec);
  if (ec) {
    say("cannot create {}: {}", ctx.heap->dir.string(), error_text(ec));
    return false;
  }
  // finish_heap dereferences this record without a check, so it has to be set here whenever
  // ctx.heap is.
  ctx.record.heaptrack = HeaptrackRecord{.version = ctx.heap->heaptrack.version, .traces = "", .lives = {}};
  return true;
}

void begin_trace(RunContext& ctx) {
  if (!ctx.heap) return;
  HeapMode& heap = *ctx.heap;
  // Both lives write to the same raw path, so the previous recorder is released before a new one
  // starts on it.
  if (!heap.lives.empty() && heap.lives.back().recorder) heap.lives.back().recorder->release();
  const size_t number = heap.lives.size() + 1;
  TraceLife life{.launched = Clock::now(),
                 .trace = heap.dir / fmt::format("life{}.trace", number),
                 .recorder = std::nullopt,
                 .error = ""};
  auto recorder = TraceRecorder::start(heap.heaptrack, raw_trace(heap), life.trace,
                                       heap.dir / fmt::format("life{}.log", number));
  if (recorder) {
    life.recorder.emplace(std::move(*recorder));
  } else {
    life.error = "cannot record the node's heap: " + recorder.error();
    say("--heap: {}", life.error);
  }
  // A failed life is stored too, which keeps positions equal to launch order: index 1 is the
  // relaunched node even if the first recording failed.
  heap.lives.push_back(std::move(life));
}

bool begin_first_trace(const Args&, const RunTimings&, RunContext& ctx) {
  begin_trace(ctx);
  // A recorder that did not start does not stop the run; its error waits in the life and ends up
  // as the phases' missing reason.
  return true;
}

std::vector<std::string> heap_environment(const RunContext& ctx) {
  if (!ctx.heap) return {};
  return heaptrack_environment(ctx.heap->heaptrack, raw_trace(*ctx.heap));
}

PhaseWindows phase_windows(const std::vector<Phase>& phases, const std::vector<Clock::time_point>& launched) {
  PhaseWindows out;
  for (const Phase& phase : phases) {
    if (phase.name == format::kRestartPhase) {
      // The second launch is the restart's. With launched[1] at 60.0 s and the phase ended at 62.5
      // s, the window is 0 to 2500 ms.
      const bool relaunched = launched.size() > 1;
      out.life.push_back(relaunched ? 1 : kNoLife);
      out.windows.push_back({0, relaunched ? ms_between(launched[1], phase.detail.ended) : 0});
      continue;
    }
    out.life.push_back(launched.empty() ? kNoLife : 0);
    const Clock::time_point start = launched.empty() ? Clock::time_point() : launched[0];
    // With the first life starting at 10.0 s, a phase from 12.0 s to 15.5 s gets the window 2000
    // to 5500 ms. A phase that began before that start is clamped to 0.
    out.windows.push_back({ms_between(start, phase.detail.started), ms_between(start, phase.detail.ended)});
  }
  return out;
}

void finish_heap(const Args& args, RunContext& ctx, std::chrono::milliseconds limit) {
  if (!ctx.heap) return;
  HeapMode& heap = *ctx.heap;
  // The traces end as the node exits.
  if (ctx.node) {
    if (auto stopped = ctx.node->shutdown(); !stopped) say("--heap: cannot stop the node: {}", stopped.error());
  }
  std::vector<Clock::time_point> launched;
  for (TraceLife& life : heap.lives) {
    // The trace's clock starts as the library first writes, a moment after the launch.
    const auto first_write = life.recorder ? life.recorder->first_write() : std::nullopt;
    launched.push_back(first_write.value_or(life.launched));
    // begin_trace has already set the error of a life without a recorder. Its start is still
    // pushed above, so launched stays parallel to heap.lives.
    if (!life.recorder) continue;
    if (auto finished = life.recorder->finish(limit); !finished) life.error = "cannot record the node's heap: " + finished.error();
    life.recorder.reset();
  }
  const PhaseWindows split = phase_windows(ctx.phases, launched);
  for (size_t l = 0; l < heap.lives.size(); ++l) {
    // Phase windows go in first and the whole-life window last, so windows[w] belongs to
    // phase_at[w] and windows.back() has no phase.
    std::vector<TraceWindow> windows;
    std::vector<size_t> phase_at;  // the phase of each window
    for (size_t p = 0; p < ctx.phases.size(); ++p) {
      if (split.life[p] != l) continue;
      windows.push_back(split.windows[p]);
      phase_at.push_back(p);
    }
    windows.push_back(TraceWindow{});  // the whole life, for its counts
    auto read = read_life(heap.lives[l], windows);
    if (!read) {
      say("--heap: the {} node's heap: {}", l == 0 ? "first" : "relaunched", read.error());
      // A failed life costs just its own phases their figures; the loop goes on to the next life.
      for (size_t p : phase_at) heap_missing(ctx.phases[p], read.error());
      continue;
    }
    ctx.record.heaptrack->lives.push_back(
        {.heap_peak_bytes = read->peak_bytes, .leaked_bytes = read->leaked_bytes, .allocations = read->allocations});
    for (size_t w = 0; w < phase_at.size(); ++w) {
      Phase& phase = ctx.phases[phase_at[w]];
      WindowHeap& window = read->windows[w];
      phase.detail.heap = HeapPeak{.bytes = window.peak_bytes, .sites = std::move(window.sites_at_peak), .counts = {}};
      // The life's counts go with its first phase, ingest's or restart's.
      if (w == 0) {
        phase.detail.heap->counts = counts_of(read->windows.back());
      } else {
        set_missing(phase.detail, kCounts, fmt::format("counted with {}'s", ctx.phases[phase_at[0]].name));
      }
    }
  }
  for (size_t p = 0; p < ctx.phases.size(); ++p) {
    // These phases matched no life above and would otherwise have neither a figure nor a reason.
    if (split.life[p] == kNoLife) heap_missing(ctx.phases[p], "the node was not relaunched");
  }
  if (!args.detail) return;
  const fs::path kept = profiles_beside(*args.detail, ".heaptrack");
  if (auto error = keep_traces(heap, kept)) {
    say("cannot keep the heap traces: {}", *error);
    return;
  }
  // Set after the copy succeeds, so the record's path stays empty when keeping the traces failed.
  // An absolute path holds whatever directory the reader is in.
  ctx.record.heaptrack->traces = fs::absolute(kept).string();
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
  // The heap's share is compared in bytes: for a growth of 800 MiB the limit is 100 MiB, so a peak
  // of 90 MiB is reported and one of 100 MiB is not.
  if (static_cast<double>(heap_bytes) >= growth_mb * 1024 * 1024 / 8) return std::nullopt;
  return UnseenMemory{.rss_growth_mb = growth_mb, .heap_peak_bytes = heap_bytes};
}

std::optional<double> rss_at_ingest_start_mb(const std::vector<Phase>& phases,
                                             const std::vector<RssReading>& timeline) {
  const auto ingest =
      std::find_if(phases.begin(), phases.end(), [](const Phase& p) { return p.name == format::kIngestPhase; });
  if (ingest == phases.end() || timeline.empty()) return std::nullopt;
  // Relies on readings in time order. With readings at 0, 100 and 200 ms and a start at 150 ms,
  // this finds the one at 200 and the line below steps back to 100. If no reading is later,
  // stepping back from the end gives the last one, which exists because an empty timeline returned
  // above.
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

void say_heap_figures(const RunContext& ctx) {
  if (!ctx.heap) return;
  say("node heap peaks (bytes): {}", heap_summary(ctx.phases));
  const auto start_mb = rss_at_ingest_start_mb(ctx.phases, ctx.sampler->timeline());
  // Without a reading for ingest's start no growth can be worked out, so the second line is left
  // unsaid.
  if (const auto unseen = start_mb ? unseen_memory(ctx.phases, *start_mb) : std::nullopt) {
    say("--heap: the node's memory grew by {:.0f} MiB while its heap peaked at {:.1f} MiB: the heap figures do not "
        "cover it (an allocator heaptrack cannot see, or memory the node maps itself)",
        unseen->rss_growth_mb, static_cast<double>(unseen->heap_peak_bytes) / (1024 * 1024));
  }
}

}  // namespace kestrova
