// The look both of kestrova-report's pages share: the body, the headline
// box, the tables and the charts' text. Each page adds its own rules after it.
#pragma once

#include <string_view>

namespace kestrova::report {

inline constexpr std::string_view kPageStyle = R"(
body { font-family: system-ui, sans-serif; margin: 2rem auto; max-width: 60rem; color: #222; }
h1 { margin-bottom: .2rem; }
.headline { font-size: 1.15rem; padding: .5rem .8rem; border-radius: 4px; display: inline-block; }
.headline.ok { background: #e3f4e8; color: #11632c; }
.headline.bad { background: #fbe2e2; color: #8a1111; }
.headline.none { background: #eeeeee; color: #444; }
.headline ul { margin: .3rem 0 0; padding-left: 1.2rem; }
table { border-collapse: collapse; margin: 1rem 0; font-variant-numeric: tabular-nums; }
th, td { padding: .25rem .7rem; border-bottom: 1px solid #ddd; text-align: right; }
.note { color: #555; }
svg.chart { display: block; margin: 1rem 0; }
svg .title { font-size: 15px; font-weight: bold; }
svg .tick, svg .label, svg .legend, svg .value { font-size: 12px; fill: #333; }
svg .axis { font-size: 13px; fill: #333; }
svg .grid { stroke: #e4e4e4; }
svg .axisline { stroke: #888; }
)";

}  // namespace kestrova::report
