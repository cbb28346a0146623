// Arbitrary command lines (words split at NUL bytes) and numbers: the parser
// must accept or reject each with a message, never crash or hang.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "main/args.h"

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
    // Accepted text, underscores left out, is digits after at most one plus.
    std::string digits;
    for (char c : input) {
      if (c != '_') digits += c;
    }
    std::string_view rest = digits;
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) std::abort();
  }
  return 0;
}
