/*
 * Gathers facts about the node's executable and the host, and formats times, for the run record.
 * The executable's facts are all or nothing: a failure to read its size or contents comes back as
 * an error text. The host's are best effort, each falling back by itself to an empty, zero or
 * "unknown" value. Names and paths from the system pass through to_utf8_lossy() because they can
 * hold arbitrary bytes.
 */
#include "run/run_record.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "util/os_error.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace kestrova {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opened close-on-exec ("e"), as every descriptor of the harness is.
File open_file(const std::filesystem::path& path, const char* mode) {
  return {std::fopen(path.c_str(), mode), std::fclose};
}

// The value of the first "key<tabs/spaces>: value" line in `path`, or "".
std::string proc_field(const std::filesystem::path& path, std::string_view key) {
  const std::string text = read_proc_text(path).value_or("");
  for (size_t at = 0; at < text.size();) {
    // A last line without a newline ends at the text's size; `at` then passes it and the loop
    // stops.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(':');
    // The keys used here hold no colon, so past this test the colon lies at or after key.size()
    // and the length computed below cannot wrap.
    if (!line.starts_with(key) || colon == std::string_view::npos) continue;
    // "model name\t: ..." names "model name", not "model".
    if (!trim_ascii(line.substr(key.size(), colon - key.size())).empty()) continue;
    return std::string(trim_ascii(line.substr(colon + 1)));
  }
  return "";
}

}  // namespace

std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path) {
  File file = open_file(path, "rbe");
  if (!file) return std::unexpected(os_error(path.string()));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected("SHA-256 is not available");
  }
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    EVP_DigestUpdate(digest.get(), buffer, got);
  }
  // fread gives 0 both at the end and on an error; without this test a half-read file would get a
  // plausible digest.
  if (std::ferror(file.get())) return std::unexpected(os_error(path.string()));
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), sum, &length);
  std::string hex;
  // Two digits a byte, padded with zero: 10 becomes "0a", and the 32 bytes of a SHA-256 make 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", sum[i]);
  return hex;
}

std::expected<NodeBinary, std::string> describe_binary(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(os_error(path.string(), ec));
  auto sha = file_sha256(path);
  if (!sha) return std::unexpected(sha.error());
  return NodeBinary{.path = to_utf8_lossy(path.string()), .size_bytes = size, .sha256 = std::move(*sha)};
}

HostInfo read_host(const std::filesystem::path& proc) {
  HostInfo host;
  struct utsname names {};
  if (::uname(&names) == 0) host.kernel = to_utf8_lossy(fmt::format("{} {}", names.sysname, names.release));
  host.cpu_model = to_utf8_lossy(proc_field(proc / "cpuinfo", "model name"));
  if (host.cpu_model.empty()) host.cpu_model = "unknown";
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  host.cores = cores > 0 ? static_cast<unsigned>(cores) : 0;
  // "MemTotal:  16318712 kB".
  unsigned long long kib = 0;
  // Scanning stops at the space before "kB"; 16318712 / 1024 gives 15936, the fraction dropped.
  // When nothing can be scanned, memory_mb stays 0.
  if (std::sscanf(proc_field(proc / "meminfo", "MemTotal").c_str(), "%llu", &kib) == 1) host.memory_mb = kib / 1024;
  double* load = host.load_average;
  const std::string loadavg = read_proc_text(proc / "loadavg").value_or("");
  // All three or none: a partial scan is reset so that real and missing loads are not mixed.
  if (std::sscanf(loadavg.c_str(), "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) {
    load[0] = load[1] = load[2] = 0;
  }
  return host;
}

std::string utc_text(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts {};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  // The text takes 20 characters for a four-digit year, so it fits the buffer with its terminator.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace kestrova
