// Every output of kestrova-report, over sets of runs made up at random
// (seeded, so each failure comes back): failed phases, runs with and
// without detail documents, single runs, functions and sites left out of
// full lists, figures a gate holds, counters that differ. Whatever the
// runs, no output draws a change from a side without a value, judges a
// side that failed, leaves a held "~" without its gate or a stand-in
// without its mark, or shows a NaN or an infinity.
#include <iostream>
#include <random>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/phases.h"
#include "report/model/model.h"
#include "report/render/html/html.h"
#include "report/render/markdown/markdown.h"
#include "report/render/markdown/markdown_text.h"
#include "report/render/text.h"
#include "report/render/trackers.h"
#include "report/words/heap_text.h"
#include "report/words/words.h"
#include "report_fixtures.h"

namespace kestrova::report {
namespace {


class RunMaker {
 public:
  explicit RunMaker(uint64_t seed) : random_(seed) {}

  std::vector<RunFile> side(int runs, bool detail, bool valgrind, bool heap, double slower) {
    std::vector<RunFile> out;
    for (int i = 0; i < runs; ++i) out.push_back(run(detail && chance(0.8), valgrind, heap, slower));
    return out;
  }

  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  double around(double centre, double spread) { return centre * (1 + std::uniform_real_distribution<double>(-spread, spread)(random_)); }

 private:
  RunFile run(bool detail, bool valgrind, bool heap, double slower) {
    testing::RunShape shape{.ingest_s = around(10 * slower, 0.02), .ingest_peak_mb = around(100, 0.05),
                            .total_hits = chance(0.3) ? between(300, 500) : 400, .timestamp = 1700000000 + ++made_,
                            .detail = detail, .ingest_hwm_mb = around(120 * slower, 0.01),
                            .search_p99_ms = around(9 * slower, 0.3), .valgrind = valgrind,
                            .ingest_instructions = around(500e6 * slower, 0.001), .heap = heap,
                            .ingest_heap_bytes = around(5e6 * slower, 0.001)};
    if (valgrind) shape.ingest_functions = entries<std::pair<std::string, double>>();
    if (heap) {
      for (auto& [name, bytes] : entries<std::pair<std::string, double>>()) {
        shape.ingest_sites.push_back({bytes, {{name, "x.cc:1"}}});
      }
    }
    RunFile out = testing::run_of(shape);
    // Phases fail at random, and the ones after them may or may not.
    for (auto& [phase, record] : out.phases) {
      if (chance(0.12)) record.failed = true;
    }
    return out;
  }

  // A list of the largest entries from a pool of 70 names: full (50, so
  // the rest are left out) or short (every entry there was).
  template <typename Entry>
  std::vector<Entry> entries() {
    std::vector<int> names(70);
    for (int i = 0; i < 70; ++i) names[static_cast<size_t>(i)] = i;
    std::shuffle(names.begin(), names.end(), random_);
    names.resize(chance(0.6) ? 50 : static_cast<size_t>(between(3, 20)));
    std::vector<Entry> list;
    for (int name : names) list.push_back({fmt::format("fn{:02}", name), std::round(around(2e6 + name * 1e5, 0.2))});
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.second > b.second; });
    return list;
  }

  std::mt19937_64 random_;
  int made_ = 0;
};

// Whether some run of `runs` can give `figure` of `phase` to a comparison:
// it passed the phase, and every phase before it.
bool has_value(const std::vector<RunFile>& runs, const std::string& phase, const std::string& figure) {
  for (const RunFile& run : runs) {
    auto found = run.phases.find(phase);
    if (found == run.phases.end() || found->second.failed) continue;
    bool earlier_failed = false;
    for (std::string_view before : format::kPhaseOrder) {
      if (before == phase) break;
      auto other = run.phases.find(std::string(before));
      earlier_failed |= other != run.phases.end() && other->second.failed;
    }
    if (!earlier_failed && (found->second.figures.contains(figure) || found->second.counters.contains(figure))) return true;
  }
  return false;
}

// The line of the text table for `row`.
std::string table_line(const std::string& table, const CompareRow& row) {
  const std::string start = fmt::format("{:<8}  {:<24}  ", row.phase, figure_with_unit(row.figure));
  const size_t at = table.find("\n" + start);
  if (at == std::string::npos) return "";
  return table.substr(at + 1, table.find('\n', at + 1) - at - 1);
}

TEST(EveryOutput, HoldsForRunsMadeAtRandom) {
  const std::regex not_a_number(R"((^|[^A-Za-z])(nan|NaN|inf|Infinity)([^A-Za-z]|$))");
  // How often each check met its case: the runs must reach them all.
  size_t absent = 0, judged = 0, held = 0, function_bounds = 0, site_bounds = 0;
  for (uint64_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    RunMaker make(seed);
    const bool detail = make.chance(0.8), valgrind = make.chance(0.3), heap = !valgrind && make.chance(0.3);
    const std::vector<RunFile> base = make.side(make.between(0, 6), detail, valgrind, heap, 1.0);
    const std::vector<RunFile> next = make.side(make.between(1, 6), detail && make.chance(0.8), valgrind, heap,
                                                make.chance(0.4) ? 1.0 : make.chance(0.5) ? 1.02 : make.around(1.2, 0.1));
    const ReportModel model = build_model(base, next, Rules{});
    const std::string markdown = markdown_summary(model, {.page = "report.html", .base = {"old"}, .next = {"new"}});
    const std::string page = html_report(model);
    const std::string trackers = bencher_metric_format(model) + github_action_benchmark(model);
    const std::string text = model.comparison ? comparison_table(*model.comparison) + verdict_lines(model)
                                        : summary_table(model.summary);
    for (const std::string* output : {&text, &markdown, &page, &trackers}) {
      EXPECT_FALSE(std::regex_search(*output, not_a_number)) << *output;
    }
    if (!model.comparison) continue;
    for (const CompareRow& row : model.comparison->rows) {
      if (row.figure == kFailedRow) continue;
      const std::string what = row.phase + " " + row.figure;
      const bool base_has = has_value(base, row.phase, row.figure), next_has = has_value(next, row.phase, row.figure);
      const std::string line = table_line(text, row);
      // No change from a side with no value.
      EXPECT_EQ(row.base.n > 0, base_has) << what;
      EXPECT_EQ(row.next.n > 0, next_has) << what;
      if (!base_has || !next_has) {
        ++absent;
        EXPECT_FALSE(row.change_pct) << what;
        EXPECT_EQ(row.verdict, Verdict::kNotJudged) << what;
        EXPECT_EQ(line.find(" %"), std::string::npos) << line;
        EXPECT_NE(line.find(std::string(base_has ? row.next_absent : row.base_absent)), std::string::npos) << line;
      }
      // No verdict from a side without enough runs that passed.
      if (row.verdict == Verdict::kRegressed || row.verdict == Verdict::kImproved) {
        ++judged;
        EXPECT_GE(row.base.n, kMinRuns) << what;
        EXPECT_GE(row.next.n, kMinRuns) << what;
      }
      // A "~" the test found names its gate, in every output.
      if (row.verdict == Verdict::kSame && row.p && *row.p < model.rules.alpha) {
        ++held;
        const std::string cell = cells_of(row).verdict;
        EXPECT_TRUE(cell.starts_with("~ (") && !row.held_by.empty()) << what << ": " << cell;
        EXPECT_TRUE(line.ends_with("  " + cell)) << line;
        EXPECT_NE(markdown.find("| " + markdown_text(cell, cell.size()) + " |"), std::string::npos) << cell;
        EXPECT_NE(page.find("<td class=\"same\">" + cell + "</td>"), std::string::npos) << cell;
      }
    }
    // A stand-in carries its mark in every table of where it went.
    for (const auto& [phase, changes] : model.functions) {
      for (const FunctionChange& change : changes) {
        const std::string cell = side_median_text(change.base, fmt::format("{:.2f}", change.base.value / 1e6));
        EXPECT_EQ(cell.starts_with(kAtMostMark), change.base.at_most);
        function_bounds += change.base.at_most;
        EXPECT_NE(page.find(fmt::format("<td title=\"{0}\">{0}</td><td>{1}</td>", change.name, cell)), std::string::npos)
            << change.name;
      }
    }
    for (const auto& [phase, sites] : model.heap_sites) {
      for (const SiteChange& site : sites) {
        if (!site.base.at_most && !site.next.at_most) continue;
        ++site_bounds;
        const std::string marked = std::string(kAtMostMark) + bytes_text((site.base.at_most ? site.base : site.next).value);
        EXPECT_NE(page.find("<td>" + marked + "</td>"), std::string::npos) << marked;
      }
    }
    for (const PhaseRegressions& phase : model.regressions) {
      for (const Regression& regression : phase.regressions) {
        for (const FunctionChange& change : regression.functions) {
          if (!change.base.at_most && !change.next.at_most) continue;
          EXPECT_NE(text.find(fmt::format("M, not in every list")), std::string::npos) << change.name;
        }
      }
    }
  }
  EXPECT_GT(absent, 0u);
  EXPECT_GT(judged, 0u);
  EXPECT_GT(held, 0u);
  EXPECT_GT(function_bounds, 0u);
  EXPECT_GT(site_bounds, 0u);
  std::cout << fmt::format("rows without a side's value {}, judged {}, held by a gate {}; bounds in functions {}, "
                           "in sites {}\n", absent, judged, held, function_bounds, site_bounds);
}

}  // namespace
}  // namespace kestrova::report
