/*
 * Reads massif's output into snapshots with their call trees, and writes chosen snapshots back in
 * that form. Lines hands out the text line by line, and Reader takes the header, then each
 * snapshot, then its tree by recursion. The header and snapshot loops peek for the start of the
 * next snapshot and leave it unread for the caller. Snapshots keep their own lines beside the
 * parsed values, and massif_text builds its output from those lines.
 */
#include "profile/massif_file.h"

#include <fmt/format.h>

#include "util/decimal.h"
#include "util/read_all.h"

namespace kestrova {
namespace {

constexpr std::string_view kRule = "#-----------";

class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool done() const { return text_.empty(); }
  // The lines taken so far, which is also the number of the line last taken, as errors quote it.
  size_t number() const { return number_; }
  std::string_view peek() const { return text_.substr(0, text_.find('\n')); }
  std::string_view next() {
    const std::string_view line = peek();
    text_.remove_prefix(std::min(text_.size(), line.size() + 1));
    ++number_;
    return line;
  }

 private:
  std::string_view text_;
  size_t number_ = 0;
};

// The value of "key=value", if `line` is that key's.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  // The '=' must follow the key at once, so "time" does not match "time_unit=ms".
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') return std::nullopt;
  return line.substr(key.size() + 1);
}

size_t depth_of(std::string_view line) { return line.find_first_not_of(' '); }

class Reader {
 public:
  explicit Reader(std::string_view text) : lines_(text) {}

  std::expected<MassifFile, std::string> read() {
    MassifFile file;
    while (!lines_.done() && !lines_.peek().starts_with("snapshot=") && lines_.peek() != kRule) {
      const std::string_view line = lines_.next();
      file.header += std::string(line) + "\n";
      if (line.starts_with("cmd: ")) file.command = line.substr(5);
      if (line.starts_with("time_unit: ")) file.time_unit = line.substr(11);
    }
    while (!lines_.done()) {
      const std::string_view line = lines_.next();
      if (line.empty() || line == kRule) continue;
      if (!value_of(line, "snapshot")) return fail("expected \"snapshot=N\", found: " + std::string(line.substr(0, 80)));
      HeapSnapshot snapshot;
      if (auto error = read_snapshot(snapshot)) return fail(*error);
      file.snapshots.push_back(std::move(snapshot));
    }
    // Checked only at the end, and without a line number, since the error belongs to no one line.
    // A file with no snapshots is accepted.
    if (file.time_unit.empty()) return std::unexpected("no \"time_unit:\" line");
    return file;
  }

 private:
  std::unexpected<std::string> fail(const std::string& why) const {
    return std::unexpected(fmt::format("line {}: {}", lines_.number(), why));
  }

  std::optional<std::string> read_snapshot(HeapSnapshot& snapshot) {
    // The rule under "snapshot=N" is left out of `text`, because massif_text writes its own.
    if (!lines_.done() && lines_.peek() == kRule) lines_.next();
    bool seen_time = false, seen_heap = false;
    while (!lines_.done() && !lines_.peek().starts_with("snapshot=") && lines_.peek() != kRule) {
      const std::string_view line = lines_.next();
      snapshot.text += std::string(line) + "\n";
      if (auto time = value_of(line, "time")) {
        auto value = parse_decimal(*time);
        if (!value) return "not a time: " + std::string(*time);
        snapshot.time = *value;
        seen_time = true;
      } else if (auto heap = value_of(line, "mem_heap_B")) {
        auto value = parse_decimal(*heap);
        if (!value) return "not a byte count: " + std::string(*heap);
        snapshot.heap_bytes = *value;
        seen_heap = true;
      } else if (auto tree = value_of(line, "heap_tree")) {
        snapshot.peak = *tree == "peak";
        // Any other value is taken to announce a tree, whose lines follow at once.
        if (*tree == "empty") continue;
        HeapTreeNode root;
        if (auto error = read_node(0, root, snapshot.text)) return error;
        snapshot.tree = std::move(root);
      }
    }
    if (!seen_time || !seen_heap) return "a snapshot without its time or heap size";
    return std::nullopt;
  }

  // "<depth spaces>nK: bytes frame", then its K callers one deeper; the
  // lines are added to `text`.
  std::optional<std::string> read_node(size_t depth, HeapTreeNode& node, std::string& text) {
    if (lines_.done()) return "the tree ends early";
    const std::string_view line = lines_.next();
    text += std::string(line) + "\n";
    // The depth must match exactly, so a line with too few or too many spaces is an error and not
    // a change of level.
    if (depth_of(line) != depth || line.size() <= depth + 1 || line[depth] != 'n') {
      return "not a tree node at depth " + std::to_string(depth) + ": " + std::string(line.substr(0, 80));
    }
    const std::string_view rest = line.substr(depth + 1);
    // The first ": " ends the count; later ones belong to the frame. "n2: 300 0x4A: f(int)" gives
    // 2 callers, 300 bytes and the frame "0x4A: f(int)".
    const auto colon = rest.find(": ");
    const auto space = colon == std::string_view::npos ? colon : rest.find(' ', colon + 2);
    if (space == std::string_view::npos) return "not a tree node: " + std::string(line.substr(0, 80));
    const auto count = parse_decimal(rest.substr(0, colon));
    const auto bytes = parse_decimal(rest.substr(colon + 2, space - colon - 2));
    if (!count || !bytes) return "not a tree node: " + std::string(line.substr(0, 80));
    node.bytes = *bytes;
    node.frame = rest.substr(space + 1);
    node.below_threshold = node.frame.find("below massif's threshold") != std::string::npos;
    node.callers.resize(*count);
    // Callers are filled in place once the vector has its full size, so the references hold. An
    // error comes back unchanged through the levels, and read() adds the line number.
    for (HeapTreeNode& caller : node.callers) {
      if (auto error = read_node(depth + 1, caller, text)) return error;
    }
    return std::nullopt;
  }

  Lines lines_;
};

}  // namespace

std::expected<MassifFile, std::string> parse_massif(std::string_view text) { return Reader(text).read(); }

std::expected<MassifFile, std::string> read_massif(const std::filesystem::path& path) {
  auto text = read_all(path);
  if (!text) return std::unexpected(text.error());
  auto file = parse_massif(*text);
  if (!file) return std::unexpected(path.string() + ": " + file.error());
  return file;
}

// Each text that parsing stored ends in a newline, so the next rule starts on its own line.
// Snapshots 3 and 7 come out as 0 and 1. The pointers must not be null.
std::string massif_text(const MassifFile& file, const std::vector<const HeapSnapshot*>& snapshots) {
  std::string text = file.header;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    text += fmt::format("{}\nsnapshot={}\n{}\n{}", kRule, i, kRule, snapshots[i]->text);
  }
  return text;
}

}  // namespace kestrova
