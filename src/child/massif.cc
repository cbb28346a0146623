#include "child/massif.h"

#include <cinttypes>
#include <cstdio>

#include <fmt/format.h>


namespace kestrova {

std::vector<std::string> massif_options(const Valgrind& valgrind) {
  std::vector<std::string> options = {
      "--tool=massif",
      // A node given as a script is measured once it execs the binary.
      "--trace-children=yes",
      // An allocator linked into the node itself is measured too, as long
      // as its functions have malloc's names.
      "--soname-synonyms=somalloc=NONE",
      // Snapshot times in milliseconds, so they can be placed in a phase;
      // every snapshot with its tree, and as many as massif keeps, so a
      // phase's peak is among them.
      "--time-unit=ms",
      "--detailed-freq=1",
      "--max-snapshots=1000",
      // Sites down to a tenth of a percent of the heap.
      "--threshold=0.1",
      // Whole source paths, so the system's headers can be told from the node's sources.
      "--fullpath-after=",
      "--massif-out-file=" + (valgrind.dir / "massif.out.%p").string(),
  };
  for (std::string& option : vgdb_options(valgrind)) options.push_back(std::move(option));
  return options;
}

std::expected<void, std::string> write_snapshots(const Valgrind& valgrind, pid_t pid, std::string_view command,
                                                 const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  const std::string line = fmt::format("{} {}", command, file.string());
  auto written = monitor_command(valgrind, pid, line);
  // Asking again does no harm: each answer is the whole of what is asked for.
  if (!written && !std::filesystem::exists(file, ec)) written = monitor_command(valgrind, pid, line);
  if (!written) return std::unexpected(written.error());
  if (!std::filesystem::exists(file, ec)) {
    return std::unexpected(fmt::format("vgdb {} to process {} wrote no {}", command, pid, file.string()));
  }
  return {};
}

std::expected<std::vector<MappedFile>, std::string> mapped_files(pid_t pid, const std::filesystem::path& proc) {
  auto text = read_proc_text(proc_file(pid, "maps", proc));
  if (!text) return std::unexpected(text.error());
  std::vector<MappedFile> files;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(at, end - at);
    at = end + 1;
    // "start-end perms offset dev inode   path"
    uint64_t start = 0, stop = 0;
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %*s %*s %*s %*s %n", &start, &stop, &path_at) < 2 ||
        path_at == 0) {
      continue;
    }
    const std::string path = line.substr(static_cast<size_t>(path_at));
    if (path.starts_with('/')) files.push_back({start, stop, path});
  }
  return files;
}

}  // namespace kestrova
