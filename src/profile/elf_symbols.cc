#include "profile/elf_symbols.h"

#include <elf.h>
#include <fcntl.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "util/fd.h"
#include "util/os_error.h"
#include "util/read_all.h"

namespace kestrova {
namespace {

// Reads `size` bytes at `offset` into `to`; false when the file is shorter.
bool read_at(int fd, void* to, size_t size, uint64_t offset) {
  const BoundedRead got = read_up_to(fd, size, offset);
  if (got.bytes.size() != size) return false;
  std::memcpy(to, got.bytes.data(), size);
  return true;
}

// The build ID in a GNU build-id note's bytes, as lowercase hex.
std::string build_id(const std::vector<unsigned char>& note) {
  if (note.size() < sizeof(Elf64_Nhdr)) return "";
  Elf64_Nhdr header;
  std::memcpy(&header, note.data(), sizeof header);
  const size_t name_size = (header.n_namesz + 3) & ~size_t{3};
  const size_t at = sizeof header + name_size;
  if (header.n_type != NT_GNU_BUILD_ID || at + header.n_descsz > note.size()) return "";
  std::string hex;
  for (size_t i = 0; i < header.n_descsz; ++i) hex += fmt::format("{:02x}", note[at + i]);
  return hex;
}

}  // namespace

std::expected<bool, std::string> has_symbols(const std::filesystem::path& path,
                                             const std::filesystem::path& debug_root) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(file_error("cannot open", path.string()));
  Elf64_Ehdr elf;
  if (!read_at(fd.get(), &elf, sizeof elf, 0) || std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 ||
      elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_shentsize != sizeof(Elf64_Shdr)) {
    return std::unexpected(path.string() + " is not a 64-bit ELF file");
  }
  std::vector<Elf64_Shdr> sections(elf.e_shnum);
  if (!sections.empty() && !read_at(fd.get(), sections.data(), sections.size() * sizeof(Elf64_Shdr), elf.e_shoff)) {
    return std::unexpected(path.string() + ": its section headers are cut short");
  }
  std::string id;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type == SHT_SYMTAB) return true;
    if (section.sh_type == SHT_NOTE && id.empty() && section.sh_size < 4096) {
      std::vector<unsigned char> note(section.sh_size);
      if (read_at(fd.get(), note.data(), note.size(), section.sh_offset)) id = build_id(note);
    }
  }
  if (id.size() < 3) return false;
  std::error_code ec;
  return std::filesystem::exists(debug_root / ".build-id" / id.substr(0, 2) / (id.substr(2) + ".debug"), ec);
}

}  // namespace kestrova
