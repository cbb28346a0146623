/*
 * Replaces five markup characters with entities and copies other bytes unchanged; escape text once
 * only, since "&lt;" would become "&amp;lt;".
 */
#include "report/render/html/escape.h"

namespace kestrova::report {

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kestrova::report
