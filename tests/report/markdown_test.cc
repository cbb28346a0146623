// The pull-request summary as GitHub shows it: rendered by a real
// GitHub-flavoured Markdown renderer where one is installed, whatever the
// names in the runs, and never over a comment's size limit.
#include "report/render/markdown/markdown.h"
#include "report/render/markdown/markdown_text.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "report_fixtures.h"
#include "support/test_dir.h"

namespace kestrova::report {
namespace {

using testing::RunShape;
using testing::set_of;

// Turns a model into Markdown, has an installed command-line renderer make HTML of it, and looks
// for fragments in that HTML. comparison_model builds the model, markdown_summary writes the text,
// render passes it through a file to the renderer, and count_of and cells_per_row measure what
// comes back. The tests that need HTML ask renderer() first and skip without one, and under plain
// cmark they stop before the table checks. The size limit and the escaping are checked on the
// Markdown itself, so those tests need no renderer.
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Overlapping matches count: "aa" is found twice in "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

bool on_path(const std::string& program) {
  // The shell's own lookup answers, with exit status 0 for a program it finds. A shell that cannot
  // be started gives a non-zero value too, which reads as not installed.
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The renderer GitHub's own descends from, with its table extension; plain
// cmark (no tables) where that is all there is; "" for none.
std::string renderer() {
  // Tried first, as it has the tables. The options travel in the returned string, which also keeps
  // it different from the plain "cmark" that the tests compare with.
  if (on_path("cmark-gfm")) return "cmark-gfm -e table";
  if (on_path("cmark")) return "cmark";
  return "";
}

// Under CI (CI=true) scripts/deps has installed a renderer, so its absence
// is a fault of the set-up there, not a reason to skip.
bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// `markdown` as HTML, rendered by `command` (which escapes raw HTML by
// default: --unsafe is not given).
std::string render(const std::string& command, const std::string& markdown) {
  const kestrova::testing::TestDir dir;
  const std::string input = (dir / "summary.md").string();
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // before the renderer opens it.
  std::ofstream(input) << markdown;
  std::string html;
  FILE* out = ::popen((command + " " + input).c_str(), "r");
  if (out == nullptr) return html;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) html.append(buffer, n);
  ::pclose(out);
  return html;
}

// Default Rules judge both sides, so the regressions counted in the tests rest on those defaults.
ReportModel comparison_model(std::vector<RunFile> base, std::vector<RunFile> next) {
  return build_model(base, next, Rules{});
}

// Every row of the first table of `html`, as its cells' count.
std::vector<size_t> cells_per_row(const std::string& html) {
  std::vector<size_t> counts;
  // [\s\S] matches line breaks, which a dot does not, and the renderer puts each cell on its own
  // line. The lazy *? stops at the row's own closing tag instead of the last one.
  const std::regex row("<tr>([\\s\\S]*?)</tr>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it) {
    const std::string cells = (*it)[1];
    counts.push_back(count_of(cells, "<td") + count_of(cells, "<th"));
  }
  return counts;
}

// Too few runs for a verdict: the headline says why, and the figures that
// moved most are still shown, each marked not judged.
TEST(MarkdownSummary, NoVerdictStillShowsTheLargestChanges) {
  const ReportModel model = comparison_model(
      set_of(3, {.detail = true}), set_of(3, {.detail = true, .ingest_hwm_mb = 404.4, .search_p50_ms = 12.38}));
  const std::string markdown = markdown_summary(model, {.page = "ab/report.html", .base = {"ab/old"}, .next = {"ab/new"}});
  EXPECT_TRUE(markdown.starts_with(
      "### kestrova: no verdict: 3 base and 3 new runs; 4 a side are needed\n\n"
      "The largest changes, not judged: a verdict needs 4 runs a side.\n\n"
      "| phase | figure | base | new | change | verdict |\n"
      "|---|---|--:|--:|--:|---|\n"
      "| search | search\\_p50\\_ms (ms) | 2.000 ± 0% | 12.380 ± 0% | +519.0 % | not judged |\n"
      "| ingest | hwm\\_mb (MiB) | 120.000 ± 0% | 404.400 ± 0% | +237.0 % | not judged |\n\n"))
      << markdown;
}

TEST(MarkdownSummary, RendersAHeadlineAndATableOfWhatChanged) {
  const std::string command = renderer();
  if (command.empty() && under_ci()) FAIL() << "neither cmark-gfm nor cmark is installed under CI";
  if (command.empty()) GTEST_SKIP() << "neither cmark-gfm nor cmark is installed (scripts/deps installs them)";
  const ReportModel model = comparison_model(set_of(5, {.detail = true}),
                                             set_of(5, {.ingest_s = 12, .search_failed = true, .detail = true}));
  const std::string markdown = markdown_summary(model, {.page = "ab/report.html", .base = {"ab/old"}, .next = {"ab/new"}});
  const std::string html = render(command, markdown);
  EXPECT_NE(html.find("<h3>kestrova: search failed in 5 of 5 new runs; 2 regressions</h3>"), std::string::npos) << html;
  EXPECT_NE(html.find("<li><strong>ingest</strong>: duration +19.6 %</li>"), std::string::npos) << html;
  EXPECT_NE(html.find("<li><strong>search</strong>: failed in 5 of 5 new runs, 0 of 5 base runs</li>"), std::string::npos) << html;
  EXPECT_NE(html.find("The report page is ab/report.html; the runs were read from ab/new (new) and ab/old (base)."),
            std::string::npos)
      << html;
  if (command == "cmark") GTEST_SKIP() << "cmark has no tables: the table is left unchecked (install cmark-gfm)";
  EXPECT_NE(html.find("<th>phase</th>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>ingest</td>\n<td>duration_s (s)</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td><strong>regressed</strong></td>"), std::string::npos) << html;
  // The judged figures that moved, and only those: the duration and the
  // search's failures, with a header row.
  EXPECT_EQ(cells_per_row(html), (std::vector<size_t>{7, 7, 7})) << html;
  EXPECT_NE(html.find("<li>settings: budget_mb 2048, episodes 2000, instructions off, queries 200, target 1960</li>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<li>base: 5 runs of c0ffee0, node SHA-256 5eed</li>"), std::string::npos) << html;
}

TEST(MarkdownSummary, HostileNamesStayText) {
  const std::string command = renderer();
  if (command.empty() && under_ci()) FAIL() << "neither cmark-gfm nor cmark is installed under CI";
  if (command.empty()) GTEST_SKIP() << "neither cmark-gfm nor cmark is installed (scripts/deps installs them)";
  const std::string hostile = "in|ge`st <script>alert(1)</script> *x* [a](b) \\| a\nb";
  auto rename = [&](std::vector<RunFile> runs) {
    for (RunFile& run : runs) {
      run.phases[hostile] = run.phases.at("ingest");
      run.phases.erase("ingest");
      run.commit = "`<b>|c0ffee";  // cut to its first 7 characters, all hostile
    }
    return runs;
  };
  const ReportModel model = comparison_model(rename(set_of(5, {})), rename(set_of(5, {.ingest_s = 12})));
  const std::string markdown = markdown_summary(model, {.run_url = "javascript:alert(1)"});
  const std::string html = render(command, markdown);
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<em>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<a "), std::string::npos) << "neither the name nor a URL that is not plain becomes a link";
  EXPECT_EQ(html.find("<code>"), std::string::npos) << html;
  const std::string shown = "in|ge`st &lt;script&gt;alert(1)&lt;/script&gt; *x* [a](b) \\| a b";
  EXPECT_NE(html.find("<strong>" + shown + "</strong>: duration +19.6 %"), std::string::npos) << html;
  EXPECT_NE(html.find("runs of `&lt;b&gt;|c0</li>"), std::string::npos) << html;
  if (command == "cmark") GTEST_SKIP() << "cmark has no tables: the table is left unchecked (install cmark-gfm)";
  EXPECT_NE(html.find("<td>" + shown + "</td>"), std::string::npos) << html;
  EXPECT_EQ(cells_per_row(html), (std::vector<size_t>{7, 7})) << html;
}

TEST(MarkdownSummary, NeverOverTheCommentLimit) {
  // Thousands of phases that all regress, with long names: far more than a
  // comment holds.
  auto many = [](double ingest_s) {
    std::vector<RunFile> runs = set_of(5, {.ingest_s = ingest_s});
    for (RunFile& run : runs) {
      // The format pads the number with zeros to 120 characters, so 3000 names alone take 360000,
      // well over 65536. The original ingest stays, which makes 3001 phases that regress.
      for (int i = 0; i < 3000; ++i) run.phases[fmt::format("{:0>120}", i)] = run.phases.at("ingest");
    }
    return runs;
  };
  const ReportModel model = comparison_model(many(10), many(12));
  const std::string where_line = "The report page and every run are in the artifacts of [this workflow run]"
                                 "(https://github.com/o/r/actions/runs/7).\n";
  for (const size_t limit : {kMarkdownLimit, size_t{3000}}) {
    const std::string markdown = markdown_summary(model, {.run_url = "https://github.com/o/r/actions/runs/7"}, limit);
    // size() counts bytes, which are never fewer than characters, so the limit holds by either
    // count.
    EXPECT_LE(markdown.size(), limit);
    EXPECT_TRUE(markdown.starts_with("### kestrova: 3001 regressions\n")) << markdown.substr(0, 200);
    // The notice names 65536 under the limit of 3000 too: its wording does not follow the
    // argument.
    EXPECT_NE(markdown.find(" more lines left out here to keep this summary under GitHub's limit of 65536 characters"),
              std::string::npos);
    EXPECT_TRUE(markdown.ends_with(where_line)) << markdown.substr(markdown.size() - 300);
  }
  // A summary that fits is whole.
  const ReportModel small = comparison_model(set_of(5, {}), set_of(5, {.ingest_s = 12}));
  EXPECT_EQ(markdown_summary(small, {}).find("left out"), std::string::npos);
}

TEST(MarkdownText, EscapesCutsAndFlattens) {
  struct Case {
    std::string text;
    // Counts bytes of the input, without the added ellipsis: "abcé" is five bytes, so 4 falls
    // inside the last character and the cut moves back to "abc".
    size_t max_chars;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain words 42", 80, "plain words 42"},
      {"a|b", 80, "a\\|b"},
      {"`<script>`", 80, "\\`\\<script\\>\\`"},
      {"line\nbreak\ttab", 80, "line break tab"},
      {"&amp;", 80, "\\&amp;"},
      // Cut at a character's start: "é" is two bytes.
      {"abcé", 4, "abc…"},
      {"abcdef", 3, "abc…"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_text(c.text, c.max_chars), c.escaped) << c.text;
}

// The one rule for both summaries: an https URL of plain characters only,
// so nothing in it can end the link, start markup or be decoded into either.
TEST(MarkdownText, OnlyAPlainHttpsUrlBecomesALink) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://github.com/o/r/actions/runs/7", true},
      {"https://ghe.example.com/o/my_repo.x/actions/runs/7~1", true},
      {"", false},
      {"http://github.com/o/r/actions/runs/7", false},
      {"javascript:alert(1)", false},
      {"https://x/(a)", false},
      {"https://x/a b", false},
      {"https://x/a%29", false},
      {"https://x/a?b=1&c=2", false},
      {"https://x/*a*", false},
  };
  for (const auto& [url, linked] : cases) EXPECT_EQ(linkable_url(url), linked) << url;
}

}  // namespace
}  // namespace kestrova::report
