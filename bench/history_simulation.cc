// How the history's change points do on simulated records: each case of
// the simulation over 200 series, with its rate and goal.
//   history_simulation [SEED]   (default 1)
#include <cstdio>
#include <cstdlib>

#include "report/history_simulation.h"

int main(int argc, char** argv) {
  namespace sim = kestrova::report::simulation;
  const uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  sim::Series series(seed);
  bool all_met = true;
  std::printf("seed %llu, %d series a case\n", static_cast<unsigned long long>(seed), sim::kSeries);
  for (const sim::Case& c : sim::cases()) {
    const double pct = sim::share(c, series);
    all_met = all_met && sim::meets(c, pct);
    std::printf("%6.1f %%  (%s %g %%)%s  %s\n", pct, c.at_most ? "at most" : "at least", c.goal_pct,
                sim::meets(c, pct) ? "" : " MISSED", c.name.c_str());
  }
  return all_met ? 0 : 1;
}
