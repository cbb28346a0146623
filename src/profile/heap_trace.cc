/*
 * Turns the text of an allocation trace into tables that refer to one another by index, then
 * replays the events to measure heap use over windows of time. Parser fills the tables line by
 * line and checks references against what it has already read. trace_heap turns each window into a
 * range of events and replays them twice: first for totals and the moment of each window's peak,
 * then up to those moments for what was live. SiteNames turns call paths into the sites under
 * which the figures are summed.
 */
#include "profile/heap_trace.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "util/read_all.h"

namespace kestrova {
namespace {

// The hexadecimal numbers of a line after its letter.
struct Fields {
  std::string_view rest;

  // Skips leading spaces, then takes one number and leaves the separator in place: "1f 2" gives 31
  // and leaves " 2". Nothing left, no hexadecimal digits or a value over 64 bits gives nullopt.
  std::optional<uint64_t> next() {
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 16);
    if (error != std::errc() || (end != rest.data() + rest.size() && *end != ' ')) return std::nullopt;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
    return value;
  }
  bool done() const { return rest.find_first_not_of(' ') == std::string_view::npos; }
};

struct Parser {
  HeapTrace trace;

  // Why `line` cannot be read, or "".
  std::string read(std::string_view line) {
    if (line.empty() || line.starts_with('#')) return "";
    if (line.size() > 1 && line[1] != ' ') return "not a trace line";
    Fields fields{line.substr(1)};
    switch (line[0]) {
      case 'X':
        trace.command = std::string(line.substr(std::min<size_t>(2, line.size())));
        return "";
      case 's': {
        // "s <length> <text>": the text is the rest of the line.
        const auto length = fields.next();
        // The length is hexadecimal and counts bytes, and `rest` still starts with the separating
        // space, hence the 1: for "s 3 abc" it is " abc", 4 long.
        if (!length || fields.rest.size() != *length + 1) return "a string whose length is not its own";
        trace.strings.emplace_back(fields.rest.substr(1));
        return "";
      }
      case 'i':
        return read_ip(fields);
      case 't': {
        // Declarators are initialized from left to right, so the numbers are taken in the order
        // they stand in the line.
        const auto ip = fields.next(), parent = fields.next();
        if (!ip || !parent || !fields.done() || *ip >= trace.ips.size() || *parent >= trace.nodes.size()) {
          return "a call path that does not read";
        }
        // The parent was checked to be in the table already, so its index is below the new node's
        // and a walk along parents ends at the root.
        trace.nodes.push_back({static_cast<uint32_t>(*ip), static_cast<uint32_t>(*parent)});
        return "";
      }
      case 'a': {
        const auto size = fields.next(), node = fields.next();
        if (!size || !node || !fields.done() || *node >= trace.nodes.size()) return "an allocation that does not read";
        trace.kinds.push_back({*size, static_cast<uint32_t>(*node)});
        return "";
      }
      case '+':
      case '-': {
        const auto kind = fields.next();
        if (!kind || !fields.done() || *kind >= trace.kinds.size()) return "an event of no allocation read before it";
        // The top bit marks a free and the rest is the kind's index: "- 5" is stored as
        // 0x80000005.
        trace.events.push_back(static_cast<uint32_t>(*kind) | (line[0] == '-' ? HeapTrace::kFree : 0));
        return "";
      }
      case 'c': {
        const auto ms = fields.next();
        if (!ms || !fields.done()) return "a time that does not read";
        trace.ticks.push_back({*ms, trace.events.size()});
        return "";
      }
      default:
        // The version, the system's page size, memory readings, an attach mark.
        return "";
    }
  }

  // "i <address> <module> [<function> [<file> <line> [<function> <file> <line>]...]]"
  std::string read_ip(Fields& fields) {
    HeapTrace::Ip ip;
    const auto address = fields.next(), module = fields.next();
    if (!address || !module) return "an address that does not read";
    ip.address = *address;
    ip.module = static_cast<uint32_t>(*module);
    while (!fields.done()) {
      const auto function = fields.next();
      if (!function) return "an address that does not read";
      HeapTrace::Frame frame{.function = static_cast<uint32_t>(*function), .file = 0, .line = 0};
      // A function may stand without file and line only at the end of the line; anything after it
      // is taken as its file.
      if (!fields.done()) {
        const auto file = fields.next(), line = fields.next();
        if (!file || !line) return "an address that does not read";
        frame.file = static_cast<uint32_t>(*file);
        frame.line = *line;
      }
      ip.frames.push_back(frame);
    }
    const auto strings = trace.strings.size();
    if (ip.module >= strings || std::any_of(ip.frames.begin(), ip.frames.end(), [&](const HeapTrace::Frame& f) {
          return f.function >= strings || f.file >= strings;
        })) {
      return "an address that names a string not read before it";
    }
    trace.ips.push_back(std::move(ip));
    return "";
  }
};

// Where a window's events lie in the trace: [first, end).
struct EventRange {
  size_t first = 0;
  size_t end = 0;
};

// The first event at `ms` or later. The clock is read every 10 ms while the
// node allocates: between two readings the events are taken as evenly
// spread, as they are while the node is busy. Past the last reading they
// are taken as at it.
size_t first_event_at(const HeapTrace& trace, uint64_t ms) {
  if (ms == 0) return 0;
  const auto tick = std::lower_bound(trace.ticks.begin(), trace.ticks.end(), ms,
                                     [](const HeapTrace::Tick& t, uint64_t at) { return t.ms < at; });
  if (tick == trace.ticks.end()) return trace.events.size();
  // Before the first reading, the spread starts from time 0 and event 0. `span` is not 0 here:
  // `before` is earlier than `ms`, and `tick` is not.
  const HeapTrace::Tick before = tick == trace.ticks.begin() ? HeapTrace::Tick{} : *(tick - 1);
  const uint64_t events = tick->event - before.event, span = tick->ms - before.ms;
  // Rounded up: the first event whose share of the span reaches `ms`.
  const uint64_t into = ((ms - before.ms) * events + span - 1) / span;
  // With readings of 10 ms at event 100 and 20 ms at event 104, 13 ms gives (3 * 4 + 9) / 10 = 2,
  // so event 102.
  return before.event + static_cast<size_t>(into);
}

// The sites of the trace's call paths, each found once.
struct SiteNames {
  const HeapTrace& trace;
  std::vector<bool> executable;  // by string
  std::map<uint32_t, std::vector<SiteFrame>> by_node;

  explicit SiteNames(const HeapTrace& t) : trace(t), executable(t.strings.size()) {
    const std::filesystem::path program = t.command.substr(0, t.command.find(' '));
    const std::string whole = program.string(), name = program.filename().string();
    for (size_t i = 1; i < t.strings.size(); ++i) executable[i] = t.strings[i] == whole;
    if (std::find(executable.begin(), executable.end(), true) != executable.end()) return;
    // No string is the program's whole path, so file names decide: a command of "./node" then
    // matches "/opt/bin/node".
    for (size_t i = 1; i < t.strings.size(); ++i) {
      executable[i] = std::filesystem::path(t.strings[i]).filename() == name;
    }
  }

  // Walks from the allocating frame outward to the root and lets site_of cut the path. A node of 0
  // has an empty path and so an empty site.
  const std::vector<SiteFrame>& of(uint32_t node) {
    auto [it, added] = by_node.try_emplace(node);
    if (!added) return it->second;
    std::vector<HeapFrame> path;
    for (uint32_t at = node; at != 0; at = trace.nodes[at].parent) {
      const HeapTrace::Ip& ip = trace.ips[trace.nodes[at].ip];
      HeapFrame frame{.address = ip.address, .function = "", .file = "", .line = 0,
                      .object = trace.strings[ip.module], .in_executable = executable[ip.module]};
      if (ip.frames.empty()) path.push_back(frame);
      for (const HeapTrace::Frame& f : ip.frames) {
        frame.function = trace.strings[f.function];
        frame.file = trace.strings[f.file];
        frame.line = f.line;
        path.push_back(frame);
      }
    }
    it->second = site_of(path);
    return it->second;
  }
};

// Sites whose figure is 0 are dropped before the cut, so a list may be shorter than `most`.
std::vector<HeapSite> largest(std::vector<HeapSite> sites, uint64_t HeapSite::*figure, size_t most) {
  std::erase_if(sites, [&](const HeapSite& s) { return s.*figure == 0; });
  // Stable over the map's order, so ties come out by their frames.
  std::stable_sort(sites.begin(), sites.end(), [&](const HeapSite& a, const HeapSite& b) { return a.*figure > b.*figure; });
  if (sites.size() > most) sites.resize(most);
  return sites;
}

}  // namespace

std::expected<HeapTrace, std::string> parse_heap_trace(std::string_view text) {
  Parser parser;
  // Index 0 stands for unnamed, unused or the root, so these entries must be in place before the
  // first line; what is read then counts from 1.
  parser.trace.strings.emplace_back();
  parser.trace.ips.emplace_back();
  parser.trace.nodes.emplace_back();
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string why = parser.read(text.substr(0, end));
    if (!why.empty()) return std::unexpected(fmt::format("line {}: {}", number, why));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return std::move(parser.trace);
}

std::expected<HeapTrace, std::string> read_heap_trace(const std::filesystem::path& path) {
  auto text = read_all(path);
  if (!text) return std::unexpected(text.error());
  auto trace = parse_heap_trace(*text);
  if (!trace) return std::unexpected(path.string() + ": " + trace.error());
  return trace;
}

TraceHeap trace_heap(const HeapTrace& trace, const std::vector<TraceWindow>& windows, size_t most_at_peak,
                     size_t most_by_allocations) {
  std::vector<EventRange> ranges;
  for (const TraceWindow& window : windows) {
    const size_t first = first_event_at(trace, window.from_ms);
    // A window that ends before it starts becomes an empty range at its start.
    ranges.push_back({first, std::max(first, first_event_at(trace, window.to_ms))});
  }
  TraceHeap heap;
  heap.windows.resize(windows.size());
  std::vector<size_t> peak_at(windows.size());  // events applied when the window's peak was reached
  std::vector<std::vector<uint64_t>> allocations(windows.size(), std::vector<uint64_t>(trace.kinds.size()));
  std::vector<uint64_t> live_count(trace.kinds.size());
  uint64_t live = 0;
  // Looks at the heap after `applied` events, both ends of a range included. The state at the
  // start sets the first peak, so memory allocated earlier counts; after that only a larger value
  // replaces it, so the earliest moment of the peak is kept.
  auto at_event = [&](size_t applied) {
    for (size_t w = 0; w < windows.size(); ++w) {
      WindowHeap& window = heap.windows[w];
      if (applied < ranges[w].first || applied > ranges[w].end) continue;
      if (applied == ranges[w].first || live > window.peak_bytes) {
        window.peak_bytes = live;
        peak_at[w] = applied;
      }
    }
  };
  at_event(0);
  for (size_t i = 0; i < trace.events.size(); ++i) {
    const uint32_t kind = trace.events[i] & ~HeapTrace::kFree;
    const uint64_t size = trace.kinds[kind].size;
    const bool free = (trace.events[i] & HeapTrace::kFree) != 0;
    // A free with no live allocation of its kind changes nothing, which keeps the unsigned totals
    // from wrapping.
    if (free && live_count[kind] > 0) {
      --live_count[kind];
      live -= size;
    } else if (!free) {
      ++live_count[kind];
      live += size;
      ++heap.allocations;
    }
    // `kind` has no free bit, so equality means the event before was an allocation of the same
    // kind.
    const bool temporary = free && i > 0 && trace.events[i - 1] == kind;
    for (size_t w = 0; w < windows.size(); ++w) {
      // Events are counted over the half-open range: for [10, 20) events 10 to 19 count, while
      // at_event sees the states after 10 to 20 events.
      if (i < ranges[w].first || i >= ranges[w].end) continue;
      WindowHeap& window = heap.windows[w];
      if (!free) {
        ++window.allocations;
        window.allocated_bytes += size;
        ++allocations[w][kind];
      }
      if (temporary) ++window.temporary;
    }
    heap.peak_bytes = std::max(heap.peak_bytes, live);
    at_event(i + 1);
  }
  heap.leaked_bytes = live;

  // Played again to each window's peak, for what each kind held then.
  SiteNames names(trace);
  std::vector<size_t> order(windows.size());
  for (size_t w = 0; w < order.size(); ++w) order[w] = w;
  // In order of their peaks, the windows can share one forward replay.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return peak_at[a] < peak_at[b]; });
  std::fill(live_count.begin(), live_count.end(), 0);
  size_t applied = 0;
  for (size_t w : order) {
    for (; applied < peak_at[w]; ++applied) {
      const uint32_t kind = trace.events[applied] & ~HeapTrace::kFree;
      if ((trace.events[applied] & HeapTrace::kFree) == 0) {
        ++live_count[kind];
      } else if (live_count[kind] > 0) {
        --live_count[kind];
      }
    }
    std::map<std::vector<SiteFrame>, HeapSite> sites;
    for (size_t kind = 0; kind < trace.kinds.size(); ++kind) {
      if (live_count[kind] == 0 && allocations[w][kind] == 0) continue;
      // Kinds that differ in size or full path meet here when their cut paths are equal: 3 live of
      // 16 bytes and 2 of 32 add up to 112.
      HeapSite& site = sites[names.of(trace.kinds[kind].node)];
      site.bytes += live_count[kind] * trace.kinds[kind].size;
      site.allocations += allocations[w][kind];
    }
    std::vector<HeapSite> listed;
    for (auto& [frames, site] : sites) {
      site.frames = frames;
      listed.push_back(std::move(site));
    }
    // The first call copies the list, as the second still needs it whole.
    heap.windows[w].sites_at_peak = largest(listed, &HeapSite::bytes, most_at_peak);
    heap.windows[w].sites_by_allocations = largest(std::move(listed), &HeapSite::allocations, most_by_allocations);
  }
  return heap;
}

}  // namespace kestrova
