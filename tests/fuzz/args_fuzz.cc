// Arbitrary command lines (words split at NUL bytes) and numbers: the parser
// must accept or reject each with a message, never crash or hang.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "run/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> words;
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    words.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  auto command = kestrova::parse_args(words);
  if (!command && command.error().empty()) std::abort();

  auto number = kestrova::parse_num(input);
  if (number) {
    // strtoull agrees to the last character on what was accepted, underscores
    // left out; it would also take white space and a minus, which must not be.
    std::string digits;
    for (char c : input) {
      if (c != '_') digits += c;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long expected = std::strtoull(digits.c_str(), &end, 10);
    if (errno != 0 || end != digits.c_str() + digits.size() || expected != *number) std::abort();
    if (digits.find_first_of(" \t\n\v\f\r-") != std::string::npos) std::abort();
  }
  return 0;
}
