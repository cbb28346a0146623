// The page and the tracker files drawn from a model built by hand: what a
// renderer shows depends on the model alone, never on runs.
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/model/model.h"
#include "report/render/html/html.h"
#include "report/render/trackers.h"

namespace kestrova::report {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Searches again one character after each match, so overlapping matches would count apart: "aa" in
// "aaa" gives 2. The pieces counted in these tests cannot overlap themselves, so here the result
// is the number of separate places on the page.
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The bounds lie exactly 1 either side of the median, which is where expected figures further down
// come from: spread_of(10, 3) is drawn as 10.00, 9.00 and 11.00, and spread_of(100, 3) gives a
// tracker its upper value of 101.
Spread spread_of(double median, size_t n) { return {.median = median, .min = median - 1, .max = median + 1, .n = n}; }

// One summarized side of three runs: ingest passed in all, search failed in
// one; no detail document, two commits.
ReportModel summary_model() {
  ReportModel model;
  // One entry here means one side. The lists of runs and of figure spreads in each phase below run
  // parallel to it, so a test that adds a side must add an entry to them too.
  model.sides = {{.name = "runs", .runs = 3, .commits = {"aaaaaaa", "bbbbbbb"}}};
  // A failed run gives no value: search has 3 runs, 1 of them failed, so its duration spread
  // counts n = 2.
  model.phases = {
      {.phase = "ingest",
       .runs = {{.runs = 3, .failed = 0}},
       .figures = {{"peak_rss_mb", {spread_of(100, 3)}}, {"duration_s", {spread_of(10, 3)}}, {"episodes", {spread_of(2000, 3)}}}},
      {.phase = "search", .runs = {{.runs = 3, .failed = 1}}, .figures = {{"duration_s", {spread_of(0.5, 2)}}}},
  };
  // Nothing derives this row from the phases above. It repeats ingest's duration by hand, so a
  // change to one has to be made in the other.
  model.summary = {{.phase = "ingest", .figure = "duration_s", .spread = spread_of(10, 3), .runs = {3, 0}}};
  // The commits are a day (86400 s) apart, and their 2 and 1 runs add up to the side's 3.
  model.by_commit.commits = {{.commit = "aaaaaaa", .first_seen = 1700000000, .runs = 2},
                           {.commit = "bbbbbbb", .first_seen = 1700086400, .runs = 1}};
  // The medians stand in the order of the commits above: 10.0 belongs to aaaaaaa and 11.0 to
  // bbbbbbb.
  model.by_commit.figures = {{.figure = "duration_s", .lines = {{.phase = "ingest", .medians = {10.0, 11.0}}}}};
  // The series takes a copy of the phases as they stand here. Sides pushed onto model.phases by a
  // later test do not reach it, so the trackers keep one side.
  model.series = {{.suffix = "@n500", .phases = model.phases}};
  return model;
}

TEST(RenderPage, DrawsWhatTheModelHolds) {
  const std::string page = html_report(summary_model());
  EXPECT_THAT(page, HasSubstr("Summary of 3 runs."));
  // Peak RSS and duration per phase, no detail figure without values, and
  // one history chart.
  EXPECT_EQ(count_of(page, "<svg class=\"chart\""), 3u);
  // The page states its own number of charts, which has to agree with the chart elements counted
  // above.
  EXPECT_THAT(page, HasSubstr("data-charts=\"3\""));
  EXPECT_THAT(page, HasSubstr("aria-label=\"Duration by commit\""));
  EXPECT_THAT(page, Not(HasSubstr("Node CPU per phase")));
  EXPECT_EQ(count_of(page, "failed in 1 of 3 runs"), 2u) << "search marked in both bar charts";
  EXPECT_THAT(page, HasSubstr("<td>ingest</td><td>duration_s (s)</td><td>10.00</td><td>9.00</td><td>11.00</td>"));
  EXPECT_THAT(page, Not(HasSubstr("SHA-256"))) << "no run record without a detail document";
}

// The headline counts regressions, not phases: two in ingest and one in search make 3, drawn as
// two list items.
TEST(RenderPage, AVerdictHeadlineGroupsRegressionsByPhase) {
  ReportModel model = summary_model();
  model.sides = {{.name = "base", .runs = 5}, {.name = "new", .runs = 5}};
  for (PhaseModel& phase : model.phases) {
    // The second side is a copy of the first, which keeps the per-phase lists as long as
    // model.sides. The differences under test are given in the regressions alone.
    phase.runs.push_back(phase.runs[0]);
    for (FigureSpreads& figure : phase.figures) figure.sides.push_back(figure.sides[0]);
  }
  // No rows are filled in, so the regressions in the headline can come from model.regressions and
  // nowhere else.
  model.comparison = Comparison{.base_runs = 5, .next_runs = 5};
  // The change is optional because a row of failures has no percentage to give.
  auto regressed = [](std::string phase, std::string figure, Spread base, Spread next, std::optional<double> change) {
    return Regression{.row = {.phase = std::move(phase), .figure = std::move(figure), .base = base, .next = next,
                              .change_pct = change, .verdict = Verdict::kRegressed}};
  };
  // In the kFailedRow entry the medians are numbers of failed runs and n is the runs of the side:
  // median 5 with n 5 reads "failed in 5 of 5 new runs", and median 0 reads "0 of 5 base runs".
  model.regressions = {
      {.phase = "ingest",
       .regressions = {regressed("ingest", "peak_rss_mb", {.median = 100, .n = 5}, {.median = 109, .n = 5}, 9.0),
                       regressed("ingest", "duration_s", {.median = 10, .n = 5}, {.median = 11.15, .n = 5}, 11.5)}},
      {.phase = "search",
       .regressions = {regressed("search", std::string(kFailedRow), {.median = 0, .n = 5}, {.median = 5, .n = 5},
                                 std::nullopt)}}};
  const std::string page = html_report(model);
  EXPECT_THAT(page, HasSubstr("<div class=\"headline bad\">3 regressions<ul><li>ingest: peak RSS +9.0 %, duration +11.5 %"
                      "</li><li>search: failed in 5 of 5 new runs, 0 of 5 base runs</li></ul></div>"));
  EXPECT_THAT(page, HasSubstr("<td>base</td>"));
  EXPECT_THAT(page, HasSubstr("<td>new</td>"));
}

// Two sides of five runs with detail documents, no regression; the run
// record holds what each case gives it.
ReportModel record_model() {
  // Built like the model of the verdict test but without regressions, so its headline reads "No
  // regression". The hosts, load and hashes start empty, and each test sets the ones it is about.
  ReportModel model = summary_model();
  model.sides = {{.name = "base", .runs = 5}, {.name = "new", .runs = 5}};
  for (PhaseModel& phase : model.phases) {
    phase.runs.push_back(phase.runs[0]);
    for (FigureSpreads& figure : phase.figures) figure.sides.push_back(figure.sides[0]);
  }
  model.comparison = Comparison{.base_runs = 5, .next_runs = 5};
  model.has_detail = true;
  return model;
}

// The two hosts differ in kernel and in processor, so a pair of them stands for both kinds of
// difference. A case that needs the kernel alone to differ spells out its own string.
constexpr std::string_view kXeon = "Linux 6.1 \u00b7 Intel Xeon \u00b7 2 cores";
constexpr std::string_view kEpyc = "Linux 6.5 \u00b7 AMD EPYC \u00b7 2 cores";

HostRuns host_of(std::string_view host, std::vector<std::string> runs) { return {std::string(host), std::move(runs)}; }

// The flags for different machines and kernels are set by hand beside the hosts, since the
// renderer is given the outcome of that comparison in the model.
TEST(RenderPage, EachHostIsSaidOnceAndHostsThatDifferReachTheHeadline) {
  const std::string xeon(kXeon), epyc(kEpyc);
  struct Case {
    std::string name;
    std::vector<HostRuns> base, next;
    bool different_machines = false, different_kernels = false;
    std::vector<std::string> shown{}, not_shown{};
    size_t xeon_said = 1;  // times the page names the first host
  };
  // These names must stay off the page while a side has one host. They appear once a side's runs
  // are spread over several, to tell which ran where.
  const std::vector<std::string> five = {"rf0.json", "rf1.json", "rf2.json", "rf3.json", "rf4.json"};
  const std::string different_hosts =
      "Base and new ran on different hosts: the verdict compares machines as well as nodes.";
  const std::string different_kernels =
      "Base and new ran on different kernels: the verdict compares kernels as well as nodes.";
  // With both flags set, the caveat about machines is shown and the one about kernels is not. In
  // the last case the first host is named twice, once for the base and once for the single new run
  // on it, hence the 2.
  const Case cases[] = {
      {"one host for both sides",
       {host_of(kXeon, five)},
       {host_of(kXeon, five)},
       false,
       false,
       {"<li>Host of every run: " + xeon + "</li>"},
       {"Host of base", "rf0.json", "ran on different"}},
      {"a side without a host named",
       {},
       {host_of(kXeon, five)},
       false,
       false,
       {"<li>Host of every run: " + xeon + "</li>"},
       {"ran on different"}},
      {"a host a side",
       {host_of(kXeon, five)},
       {host_of(kEpyc, five)},
       true,
       true,
       {"<li>Host of base: " + xeon + "</li><li>Host of new: " + epyc + "</li>",
        "<div class=\"headline ok\">No regression<p class=\"caveat\">" + different_hosts + "</p></div>"},
       {"every run", "rf0.json", different_kernels}},
      {"the kernel alone differs",
       {host_of(kXeon, five)},
       {host_of("Linux 6.5 \u00b7 Intel Xeon \u00b7 2 cores", five)},
       false,
       true,
       {"<p class=\"caveat\">" + different_kernels + "</p>"},
       {different_hosts}},
      {"one new run elsewhere: its runs named per host, the base's not",
       {host_of(kXeon, five)},
       {host_of(kEpyc, {"rf0.json", "rf1.json", "rf2.json", "rf3.json"}), host_of(kXeon, {"rf4.json"})},
       true,
       true,
       {"<li>Host of base: " + xeon + "</li><li>Host of new: <ul><li>" + epyc +
        ": rf0.json, rf1.json, rf2.json, rf3.json</li><li>" + xeon + ": rf4.json</li></ul></li>"},
       {"every run"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportModel model = record_model();
    model.sides[0].record.hosts = c.base;
    model.sides[1].record.hosts = c.next;
    model.different_machines = c.different_machines;
    model.different_kernels = c.different_kernels;
    const std::string page = html_report(model);
    for (const std::string& piece : c.shown) EXPECT_THAT(page, HasSubstr(piece));
    for (const std::string& piece : c.not_shown) EXPECT_THAT(page, Not(HasSubstr(piece)));
    // An exact count catches a host repeated for each side or run, which the substring checks
    // above would let pass.
    EXPECT_EQ(count_of(page, xeon), c.xeon_said) << page;
  }
}

// The range shown is min to max, not the median: 0.4 and 2.1 give 0.40–2.10 though the median is
// 1.0. Equal bounds shrink to one number, 0.50. The steps build on each other, as each empties one
// more side of the same model.
TEST(RenderPage, LoadAtTheStartIsARangePerSide) {
  ReportModel model = record_model();
  model.sides[0].record.load = {.median = 1.0, .min = 0.4, .max = 2.1, .n = 5};
  model.sides[1].record.load = {.median = 0.5, .min = 0.5, .max = 0.5, .n = 3};
  EXPECT_THAT(html_report(model), HasSubstr("<li>Load at start: base 0.40\u20132.10, new 0.50</li>"));
  model.sides[0].record.load = {};
  EXPECT_THAT(html_report(model), HasSubstr("<li>Load at start: new 0.50</li>"))
      << "a side whose runs do not say is left out";
  model.sides[1].record.load = {};
  EXPECT_THAT(html_report(model), Not(HasSubstr("Load at start")));
  EXPECT_THAT(html_report(model), Not(HasSubstr("<ul class=\"hosts\">"))) << "nothing to say: no list";

  // Dropping the second side and the comparison turns the record model into a summary.
  ReportModel summary = record_model();
  summary.sides.pop_back();
  summary.comparison.reset();
  summary.sides[0].record.load = {.median = 1.0, .min = 0.4, .max = 2.1, .n = 5};
  EXPECT_THAT(html_report(summary), HasSubstr("<li>Load at start: 0.40\u20132.10</li>"))
      << "a summary's one side unnamed";
}

TEST(RenderPage, NodeHashesShowTwelveCharactersAndTheWholeOnHover) {
  ReportModel model = record_model();
  const std::string full = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // The first hash is cut to twelve characters with the whole in its title. The second, at four
  // characters, is shown as it is and needs no title.
  model.sides[0].record.node_sha256s = {full, "5eed"};
  const std::string page = html_report(model);
  EXPECT_THAT(page, HasSubstr("<span class=\"digest\"><abbr title=\"" + full + "\">9f86d081884c</abbr>, 5eed</span>"))
      << page;
  EXPECT_EQ(count_of(page, full), 1u) << "the whole hash only in the title";
}

// Hashes, host names and run names come from input files, so each is given markup here. The test
// asks both that the raw form is gone and that the escaped form is there; a renderer that dropped
// the text would fail the second half.
TEST(RenderPage, HostileRunRecordsStayText) {
  ReportModel model = record_model();
  const std::string script = "<script>alert(1)</script>";
  // The hash's twelfth character is "é", two bytes: the cut keeps it whole.
  model.sides[0].record.node_sha256s = {"\"><img src=\u00e9x onerror=alert(1)>" + std::string(40, 'a')};
  // Two hosts on this side are needed for its run names to be drawn at all, and so for the script
  // in the second run's name to reach the page.
  model.sides[0].record.hosts = {host_of("Linux " + script, {"rf0.json"}),
                                 host_of("x\" onmouseover=\"alert(1)", {"rf1.json " + script})};
  model.sides[1].record.hosts = {host_of(kXeon, {"rf2.json"})};
  const std::string page = html_report(model);
  EXPECT_THAT(page, Not(HasSubstr(script)));
  EXPECT_THAT(page, Not(HasSubstr("<img")));
  // A bare quote before the attribute name would end the attribute it stands in and start a new
  // one.
  EXPECT_THAT(page, Not(HasSubstr("\" onmouseover")));
  EXPECT_THAT(page, HasSubstr("<abbr title=\"&quot;&gt;&lt;img src=\u00e9x onerror=alert(1)&gt;aaa"));
  EXPECT_THAT(page, HasSubstr("aaa\">&quot;&gt;&lt;img src=\u00e9</abbr>"));
  EXPECT_THAT(page, HasSubstr("<li>Linux &lt;script&gt;alert(1)&lt;/script&gt;: rf0.json</li>"));
  EXPECT_THAT(page, HasSubstr("rf1.json &lt;script&gt;"));
}

TEST(RenderTrackers, CarryTheSeriesFiguresAndFailures) {
  const ReportModel model = summary_model();
  // The two formats spell figures differently: here duration_s becomes duration-s, while the other
  // tracker file keeps the underscore.
  const json bmf = json::parse(bencher_metric_format(model));
  EXPECT_EQ(bmf["kestrova/ingest@n500"]["duration-s"]["value"], 10);
  EXPECT_EQ(bmf["kestrova/ingest@n500"]["peak-rss-mb"]["upper_value"], 101);
  EXPECT_FALSE(bmf["kestrova/ingest@n500"].contains("episodes")) << "counters are no measure";
  EXPECT_EQ(bmf["kestrova/search@n500"]["failed-runs"]["value"], 1);

  const json gab = json::parse(github_action_benchmark(model));
  // Ingest gives peak RSS and duration, search gives duration, and a failed-runs entry for each
  // phase makes five. The episodes counter adds none. The indexes below rest on this order.
  ASSERT_EQ(gab.size(), 5u) << gab.dump();
  EXPECT_EQ(gab[1]["name"], "kestrova/ingest@n500 duration_s");
  EXPECT_EQ(gab[1]["range"], "\u00b1 1.00");
  EXPECT_EQ(gab[4]["extra"], "1 of 3 runs failed");
}

}  // namespace
}  // namespace kestrova::report
