// Text from the runs made literal in the page's HTML and its SVG charts.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::report {

// `text` with &, <, >, " and ' escaped for HTML and SVG.
std::string escape_html(std::string_view text);

}  // namespace kestrova::report
