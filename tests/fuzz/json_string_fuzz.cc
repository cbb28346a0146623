// The JSON string writer: for any valid UTF-8 text, a JSON parser reads the
// written string back as exactly that text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "util/quote.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!kestrova::is_valid_utf8(text)) return 0;
  std::string written = "\"" + kestrova::json_escaped(text) + "\"";
  auto parsed = nlohmann::json::parse(written, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_string() || parsed.get<std::string>() != text) std::abort();
  return 0;
}
