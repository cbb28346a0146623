#include "report/trackers.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "report/compare.h"

namespace kestrova::report {
namespace {

using nlohmann::ordered_json;

std::string kebab(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// Calls `visit(phase, figure, spread)` for every measured figure with values.
template <typename Visit>
void for_each_figure(const std::vector<RunFile>& runs, Visit visit) {
  for (const std::string& phase : phase_order({&runs})) {
    for (const std::string& figure : figure_order({&runs}, phase)) {
      if (is_counter(figure)) continue;
      Spread s = spread(values_of(runs, phase, figure));
      if (s.n > 0) visit(phase, figure, s);
    }
  }
}

}  // namespace

std::string bencher_metric_format(const std::vector<RunFile>& runs) {
  ordered_json out = ordered_json::object();
  for_each_figure(runs, [&](const std::string& phase, const std::string& figure, const Spread& s) {
    out["kestrova/" + phase][kebab(figure)] = {{"value", s.median}, {"lower_value", s.min}, {"upper_value", s.max}};
  });
  return out.dump(2) + "\n";
}

std::string github_action_benchmark(const std::vector<RunFile>& runs) {
  ordered_json out = ordered_json::array();
  for_each_figure(runs, [&](const std::string& phase, const std::string& figure, const Spread& s) {
    const int decimals = figure_info(figure).decimals;
    out.push_back({{"name", fmt::format("kestrova/{} {}", phase, figure)},
                   {"unit", figure_info(figure).unit},
                   {"value", s.median},
                   {"range", fmt::format("\u00b1 {:.{}f}", (s.max - s.min) / 2, decimals)},
                   {"extra", fmt::format("min {:.{}f}, max {:.{}f} over {} runs", s.min, decimals, s.max, decimals, s.n)}});
  });
  return out.dump(2) + "\n";
}

}  // namespace kestrova::report
