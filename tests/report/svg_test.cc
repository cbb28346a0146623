// The chart helpers and the page they make: escaping, axes that stay round
// and bounded for any figure, labels cut to fit, and a summary page.
#include "report/svg.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "report/html.h"
#include "report_fixtures.h"

namespace kestrova::report {
namespace {

// The search resumes one character past each match, so overlapping matches are counted as well.
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(Svg, Escaping) {
  EXPECT_EQ(escape_html(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  // The two bytes of a UTF-8 letter must pass through unchanged.
  EXPECT_EQ(escape_html("plain \xc3\xa9"), "plain \xc3\xa9");
}

TEST(Svg, AxesAreRoundAndBounded) {
  struct Case {
    double max, step, top;
  };
  // The top is the first multiple of the step that reaches the maximum: 7 with step 2 gives 8, and
  // 101 with step 50 gives 150, while 100 is a multiple already and stays. Zero, negative,
  // infinite and NaN maxima fall back to an axis from 0 to 1.
  const Case cases[] = {
      {7, 2, 8},         {100, 20, 100},   {101, 50, 150},   {0.03, 0.01, 0.03},
      {0, 1, 1},         {-5, 1, 1},       {std::numeric_limits<double>::infinity(), 1, 1},
      {std::nan(""), 1, 1},
  };
  for (const Case& c : cases) {
    const Axis axis = nice_axis(c.max);
    EXPECT_DOUBLE_EQ(axis.step, c.step) << c.max;
    // The top gets a tolerance because a multiple of 0.01 need not equal the literal 0.03 exactly.
    EXPECT_NEAR(axis.top, c.top, 1e-12) << c.max;
  }
  // The largest finite figure draws a chart with a handful of ticks.
  const std::string chart = bar_chart("t", "a", 1, {"runs"}, {{.label = "p", .bars = {{1.7e308, 1.7e308, 1.7e308, 1}}}});
  EXPECT_LE(count_of(chart, "class=\"tick\""), static_cast<size_t>(kMaxTicks) + 1);
}

TEST(Svg, TextIsCutToFit) {
  struct Case {
    std::string text;
    size_t chars;
    std::string fitted;
  };
  // The limit counts characters, not bytes, and includes the ellipsis: "ingestion" at 6 keeps five
  // letters plus the ellipsis, while "ingest" fills the 6 exactly and is left whole.
  const Case cases[] = {
      {"ingest", 10, "ingest"},
      {"ingest", 6, "ingest"},
      {"ingestion", 6, "inges\xe2\x80\xa6"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9\xe2\x80\xa6"},  // cut between characters
  };
  for (const Case& c : cases) EXPECT_EQ(fit(c.text, c.chars), c.fitted) << c.text;

  const std::string long_name(200, 'x');
  const std::string chart = bar_chart("t", "a", 1, {"runs"}, {{.label = long_name, .bars = {{1, 1, 1, 1}}}});
  EXPECT_NE(chart.find("<title>" + long_name + "</title>"), std::string::npos) << "the whole name on hover";
  // The drawn text follows the title directly, so this match is the visible label and not the
  // hover text.
  EXPECT_NE(chart.find("</title>xxx"), std::string::npos);
  EXPECT_NE(chart.find("x\xe2\x80\xa6</text>"), std::string::npos) << "drawn cut short";
}

TEST(HtmlPage, ASummaryWithoutABase) {
  // The base side is empty, and set_of gives its three runs the same commit, which is why no
  // history chart is expected below.
  const std::string page = html_report(build_model({}, testing::set_of(3, {}), Rules{}));
  EXPECT_NE(page.find("Summary of 3 runs."), std::string::npos);
  EXPECT_NE(page.find("<td>runs</td>"), std::string::npos) << "the one side is named";
  EXPECT_EQ(page.find("<td>base</td>"), std::string::npos);
  EXPECT_EQ(page.find("headline"), page.find("headline {")) << "no verdict box, only its style";
  EXPECT_EQ(count_of(page, "<svg class=\"chart\""), 2u) << "one commit: no history";
}

}  // namespace
}  // namespace kestrova::report
