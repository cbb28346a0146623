// The HTML report as a person opens it: in a real (headless) Chromium, from
// a file, with no network. Leaves its screenshot in the build directory.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devtools_pipe.h"
#include "history_fixtures.h"
#include "report/cli.h"
#include "report_fixtures.h"
#include "support/test_dir.h"

namespace kestrova::report {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunShape;

// kestrova-report --base DIR/base --html PAGE [OPTIONS] DIR/new.
ReportOutcome compare_into_page(const fs::path& dir, const fs::path& page, std::vector<std::string> options = {}) {
  // The words own the text that the views below point into. The option order is fixed here: extra
  // options go in front of the last word, so DIR/new stays the final argument.
  std::vector<std::string> words = {"--base", (dir / "base").string(), "--html", page.string()};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back((dir / "new").string());
  // The views are taken once the list is complete. Growing `words` after this could move its
  // strings and leave views pointing at freed or moved-from storage. Both vectors live until this
  // function returns, which covers the parse and the run.
  std::vector<std::string_view> views(words.begin(), words.end());
  auto args = parse_report_args(views);
  // Arguments that do not parse come back as status 2 with the parser's message in `err`. A test
  // that expects 0 or 1 then fails on its status check and prints that message.
  if (!args) return {.status = 2, .err = args.error()};
  return run_report(*args);
}

// Five runs a side as detail documents in DIR/base and DIR/new, each of the
// shape `shape_of(newer, run)` gives, named `name`-0 to `name`-4.
template <typename ShapeOf>
void write_sides(const fs::path& dir, ShapeOf shape_of, std::string_view name = "run") {
  // The flag picks both the directory and the shape: false writes DIR/base, true writes DIR/new.
  // Creating a directory that exists already is no error, so a test may call this twice on the
  // same DIR.
  for (const bool newer : {false, true}) {
    fs::create_directories(dir / (newer ? "new" : "base"));
    for (int run = 0; run < 5; ++run) {
      // The stream is a temporary, so the document is flushed and closed at the end of this
      // statement, before the report reads it. `name` keeps two sets of runs in one directory
      // apart: run-0 and heap-0 can lie side by side, while a second call with the same name would
      // overwrite the first set.
      std::ofstream(dir / (newer ? "new" : "base") / fmt::format("{}-{}.detail.json", name, run))
          << testing::results_text(shape_of(newer, run));
    }
  }
}

// Saves SCREENSHOT_DIR/`file`: the whole page.
void save_page(kestrova::testing::DevToolsBrowser& browser, const std::string& file) {
  // captureBeyondViewport takes in what lies below the window's lower edge. Without it the picture
  // would end at the height of the viewport.
  auto shot = browser.call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
  // A fatal assertion returns from this helper alone. The calling test is marked failed but goes
  // on with its next statement.
  ASSERT_TRUE(shot);
  // The reply carries the PNG as base64 text, which is decoded before it is written. Binary mode
  // keeps the image bytes as they are.
  std::ofstream(fs::path(SCREENSHOT_DIR) / file, std::ios::binary)
      << kestrova::testing::decode_base64((*shot)["data"].get<std::string>());
}

void expect_no_script_error(kestrova::testing::DevToolsBrowser& browser) {
  // This looks at the events gathered so far, so the tests call it after their scripts and
  // screenshots have run.
  for (const json& event : browser.events()) {
    // An event without a method reads as an empty string and passes. On a mismatch the whole event
    // is printed, since it holds the exception's details.
    EXPECT_NE(event.value("method", ""), "Runtime.exceptionThrown") << event.dump();
  }
}

// Saves SCREENSHOT_DIR/`file`: the page from its heading that starts with
// `heading` to its end, at the size a reader sees it.
void save_from_heading(kestrova::testing::DevToolsBrowser& browser, const std::string& heading, const std::string& file) {
  // `heading` is pasted into a single-quoted script string, so it must hold no single quote or
  // backslash. An h2 that starts with it must exist: otherwise `find` gives undefined, the script
  // throws and no clip text comes back. The rectangle is measured from the window, so scrollY is
  // added to get a position on the page. With a heading at 1200 on a page 3000 high, the clip
  // starts at y 1200 and is 1800 high.
  auto section = browser.call(
      "Runtime.evaluate",
      {{"expression",
        "JSON.stringify((() => { const h = [...document.querySelectorAll('h2')].find(e => e.textContent.startsWith('" +
            heading +
            "'));"
            " const top = h.getBoundingClientRect().top + window.scrollY;"
            " return {x: 0, y: top, width: document.documentElement.scrollWidth,"
            " height: document.documentElement.scrollHeight - top, scale: 1}; })())"},
       {"returnByValue", true}});
  ASSERT_TRUE(section);
  // The script returned the clip as JSON text, and it is parsed back into an object here because
  // the command takes a rectangle, not a string. The clip may lie wholly below the window, which
  // is why captureBeyondViewport is set here too.
  auto shot = browser.call("Page.captureScreenshot",
                           {{"format", "png"}, {"captureBeyondViewport", true},
                            {"clip", json::parse((*section)["result"]["value"].get<std::string>())}});
  ASSERT_TRUE(shot);
  std::ofstream(fs::path(SCREENSHOT_DIR) / file, std::ios::binary)
      << kestrova::testing::decode_base64((*shot)["data"].get<std::string>());
}

// Each test writes its page into SCREENSHOT_DIR, opens it from its file in
// a browser of its own, and reads what it checks with one script.
class HtmlPage : public ::testing::Test {
 protected:
  // Opens `page`; call it under ASSERT_NO_FATAL_FAILURE.
  void open(const fs::path& page) {
    // The browser starts here and not in the fixture's constructor, so a test can write its runs
    // and check the report's status first. Its profile lives in the test's own directory, which
    // keeps tests from sharing browser state.
    browser_.emplace(dir / "profile");
    // These assertions leave `open` but not the test that called it. ASSERT_NO_FATAL_FAILURE
    // around the call is what stops the test before it uses a browser that did not start.
    ASSERT_TRUE(browser_->started()) << browser_->error();
    // `page` must be absolute. With a relative path the text after the two slashes would be read
    // as a host name, so the tests pass their path through fs::absolute first.
    ASSERT_TRUE(browser_->open_page("file://" + page.string()));
  }

  // What `expression`, a script that returns JSON text, finds in the open
  // page; null, with the test failed, when it cannot be run.
  json evaluate(const std::string& expression) {
    // returnByValue asks for the value itself in place of a handle to an object in the page. Each
    // script wraps its result in JSON.stringify, so what arrives is one string.
    auto answer = browser_->call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    // A script that throws, for example because a selector matched nothing, still gets a reply,
    // but one without a string value. Both that case and a missing reply end up here.
    if (!answer || !(*answer)["result"]["value"].is_string()) {
      // A fatal assertion needs a function that returns void, so the failure is recorded by hand.
      ADD_FAILURE() << "the page's script did not answer: " << (answer ? answer->dump() : "no reply");
      // This becomes a JSON null. Callers test is_null() before they index the result, so a script
      // that failed gives one clear message and not a row of misleading mismatches.
      return nullptr;
    }
    return json::parse((*answer)["result"]["value"].get<std::string>());
  }

  // Valid once `open` has filled the optional; before that there is nothing to dereference.
  kestrova::testing::DevToolsBrowser& browser() { return *browser_; }

  // Declared before the browser, so it is destroyed after it: members go in reverse order, and the
  // directory object outlives the browser whose profile lies inside it.
  const kestrova::testing::TestDir dir;

 private:
  // Empty until `open` is called. A test whose report fails earlier never starts a browser.
  std::optional<kestrova::testing::DevToolsBrowser> browser_;
};

// The expected headline follows from the medians. The base's six ingest durations have the middle
// pair 10.4 and 10.5, median 10.45; the new side's have 11.6 and 11.7, median 11.65, which is
// +11.5 %. Peaks go from a median of 103.5 (103 and 104) to 112.5 (112 and 113), which is +8.7 %.
TEST_F(HtmlPage, LoadsOfflineWithEveryChartAndNoError) {
  fs::create_directories(dir / "base");
  fs::create_directories(dir / "new");
  // Five nightly commits, base and new; the new side's ingest is slower.
  for (int day = 0; day < 5; ++day) {
    // Two runs per commit, one second apart, with the commits a day apart. The runs of a day share
    // a commit, so they form one point in a history chart.
    for (int run = 0; run < 2; ++run) {
      RunShape shape{.ingest_s = 10 + day * 0.4 + run * 0.1, .ingest_peak_mb = 100.0 + day * 3 + run,
                     .commit = "c0ffee" + std::to_string(day) + "aa11", .timestamp = 1700000000 + day * 86400 + run};
      // Days 0 to 2 give six base runs and days 3 and 4 give four new ones. With the two extra
      // runs below, the new side has six as well.
      const bool newer = day >= 3;
      std::ofstream(dir / (newer ? "new" : "base") / fmt::format("day{}-{}.json", day, run)) << testing::results_text(shape);
    }
  }
  // Two more new runs, one whose search failed.
  for (int run = 0; run < 2; ++run) {
    // These carry day 4's commit, so the history still has five commits and not six. Their
    // timestamps put them after the day's other runs. extra-1 alone has the failed search, which
    // gives the headline's "1 of 6".
    std::ofstream(dir / "new" / fmt::format("extra-{}.json", run))
        << testing::results_text({.ingest_s = 11.9 + run * 0.1, .ingest_peak_mb = 118, .search_failed = run == 1,
                                  .commit = "c0ffee4aa11", .timestamp = 1700000000 + 4 * 86400 + 10 + run});
  }
  // The page goes to the screenshot directory and not to the test's own, so it can still be opened
  // once the test has ended.
  const fs::path page = fs::absolute(fs::path(SCREENSHOT_DIR) / "report-page.html");
  ReportOutcome outcome = compare_into_page(dir.path(), page);
  // Status 0 or 1 is accepted here and the findings are checked on the page itself. Status 2,
  // which compare_into_page gives for bad arguments, stops the test.
  ASSERT_LE(outcome.status, 1) << outcome.err;

  ASSERT_NO_FATAL_FAILURE(open(page));
  // All facts are read in one script, so they describe the same state of the page. For the table's
  // place, compareDocumentPosition must give exactly "following": the first chart comes after the
  // first table and is not nested in it.
  const json page_facts = evaluate(
      "JSON.stringify({charts: document.querySelectorAll('svg.chart').length,"
      " declared: Number(document.body.dataset.charts),"
      " scripts: document.scripts.length,"
      " headlines: document.querySelectorAll('.headline').length,"
      " headline: document.querySelector('.headline').textContent,"
      " comparedRows: document.querySelectorAll('table.compared tr').length,"
      " failureMarks: document.querySelectorAll('svg .mark').length,"
      " sides: [...document.querySelectorAll('svg .sublabel')].map(e => e.textContent),"
      " firstHeading: document.querySelector('h2').textContent,"
      " tableBeforeCharts: document.querySelector('table').compareDocumentPosition("
      "document.querySelector('svg.chart')) === Node.DOCUMENT_POSITION_FOLLOWING})");
  ASSERT_FALSE(page_facts.is_null());
  // Two per-phase bar charts and four history charts.
  EXPECT_EQ(page_facts["charts"], 6);
  // The page states its own number of charts in a data attribute. Comparing it with the same
  // figure as the counted elements shows that the statement and the drawing agree.
  EXPECT_EQ(page_facts["declared"], 6);
  EXPECT_EQ(page_facts["scripts"], 0);
  EXPECT_EQ(page_facts["headlines"], 1);
  // textContent joins the text of neighbouring elements with nothing between them, which is why
  // "regressions" runs straight into "ingest".
  EXPECT_EQ(page_facts["headline"], "Search failed in 1 of 6 new runs; 2 regressionsingest: peak RSS +8.7 %, duration +11.5 %")
      << page_facts.dump();
  EXPECT_EQ(page_facts["comparedRows"], 3) << "a heading row, base and new";
  EXPECT_EQ(page_facts["failureMarks"], 2) << "the failed search marked in both bar charts";
  // Four history charts times five commits makes 20 labels. The labels come in document order, so
  // entries 0 to 4 belong to the first history chart: its oldest commit is a base one, its newest
  // a new one.
  EXPECT_EQ(page_facts["sides"].size(), 4u * 5u) << "each commit marked base or new in each history chart";
  EXPECT_EQ(page_facts["sides"][0], "base");
  EXPECT_EQ(page_facts["sides"][4], "new");
  EXPECT_TRUE(page_facts["tableBeforeCharts"].get<bool>());

  auto shot = browser().call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
  ASSERT_TRUE(shot);
  const std::string png = kestrova::testing::decode_base64((*shot)["data"].get<std::string>());
  // The size check comes first because substr throws when its start lies past the end. It also
  // rules out a picture that is next to empty.
  ASSERT_GT(png.size(), 1000u);
  // A PNG begins with a byte that is not text, followed by the letters PNG, so the comparison
  // starts at index 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::ofstream(fs::path(SCREENSHOT_DIR) / "report-screenshot.png", std::ios::binary) << png;

  std::vector<std::string> errors, requests;
  for (const json& event : browser().events()) {
    const std::string method = event.value("method", "");
    // `event` is const, so indexing a key that is absent is not allowed and the key is looked for
    // first. The empty object is a temporary, kept alive by the reference for the rest of the loop
    // body.
    const json& params = event.contains("params") ? event["params"] : json::object();
    // Errors reach the event stream in three ways: an uncaught exception, a console.error call and
    // an entry in the browser's log. They are gathered in one list, so one check covers them all.
    if (method == "Runtime.exceptionThrown") errors.push_back(params.dump());
    if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error") errors.push_back(params.dump());
    // The method is compared first, and && stops there for other events. "entry" is thus looked up
    // in log events alone.
    if (method == "Log.entryAdded" && params["entry"].value("level", "") == "error") errors.push_back(params.dump());
    if (method == "Network.requestWillBeSent") {
      const std::string url = params["request"].value("url", "");
      // The page itself shows up as a request too and is skipped by its exact URL, built the same
      // way as in `open`. Anything else, such as a font or a style sheet, would mean the page is
      // not self-contained.
      if (url != "file://" + page.string()) requests.push_back(url);
    }
  }
  // The message is evaluated on failure alone, so front() is not called on an empty list when the
  // check passes.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(requests.empty()) << requests.front();
}

// Runs that came with detail documents add the memory timeline, the call
// latency, node CPU and exact peak charts, and each side's run record.
TEST_F(HtmlPage, DetailDocumentsAddTheirChartsAndTheRunRecord) {
  // Each new run takes one second longer and uses 1.3 s of CPU against 1.0 s, while ingest's exact
  // peaks are alike on both sides. Adding `newer` to the timestamp puts each new run one second
  // after the base run with the same number.
  write_sides(dir.path(), [](bool newer, int run) {
    return RunShape{.ingest_s = 10 + run * 0.2 + (newer ? 1.0 : 0.0), .timestamp = 1700000000 + run * 100 + newer,
                    .detail = true, .ingest_cpu_s = newer ? 1.3 : 1.0, .ingest_hwm_mb = 27.4 + run * 0.04,
                    .search_hwm_mb = newer ? 27.379 : 27.477,
                    .add_episode_p99_ms = newer ? 8.0 : 5.0, .node_sha256 = newer ? "bbbb" : "aaaa"};
  });
  const fs::path page = fs::absolute(fs::path(SCREENSHOT_DIR) / "report-detail-page.html");
  ReportOutcome outcome = compare_into_page(dir.path(), page);
  // The status must be exactly 1 here: the slower ingest has to be reported as a regression, not
  // merely drawn.
  ASSERT_EQ(outcome.status, 1) << outcome.err << outcome.out;

  ASSERT_NO_FATAL_FAILURE(open(page));
  // Charts 4 and 5 are picked by position, so the order of the titles checked below is what makes
  // them the memory timeline and the latency chart. With fewer than six charts the script throws
  // and the result is null. As an example of the overlap rule, a value at x 10 that is 30 wide and
  // another at x 42 leave a gap of 2 px, and they count as meeting if their heights overlap too.
  const json facts = evaluate(
      "JSON.stringify({titles: [...document.querySelectorAll('svg.chart')].map(e => e.getAttribute('aria-label')),"
      " declared: Number(document.body.dataset.charts),"
      " timelineLines: document.querySelectorAll('svg.chart')[4].querySelectorAll('path').length,"
      " boldLines: [...document.querySelectorAll('svg.chart')[4].querySelectorAll('path')]"
      "   .filter(p => p.getAttribute('stroke-width') === '2.5').length,"
      " latencyPoints: document.querySelectorAll('svg.chart')[5].querySelectorAll('circle').length,"
      // Drawn boxes of the values and labels that meet, or side by side
      // come closer than 3 px (two values that touch read as one), per chart.
      " overlaps: [...document.querySelectorAll('svg.chart')].map(svg => {"
      "   const b = [...svg.querySelectorAll('text.value, text.label')].map(t => t.getBBox()); let n = 0;"
      "   for (let i = 0; i < b.length; ++i) for (let j = i + 1; j < b.length; ++j)"
      "     if (b[i].x < b[j].x + b[j].width + 3 && b[j].x < b[i].x + b[i].width + 3 &&"
      "         b[i].y < b[j].y + b[j].height && b[j].y < b[i].y + b[i].height) ++n;"
      "   return n; }),"
      " hosts: [...document.querySelectorAll('ul.hosts > li')].map(li => li.textContent),"
      " record: [...document.querySelectorAll('table.compared')[1].querySelectorAll('tr')]"
      "   .map(r => [...r.cells].map(c => c.innerText))})");
  ASSERT_FALSE(facts.is_null());
  EXPECT_EQ(facts["titles"], json::parse(R"json([
      "Peak RSS per phase (median, min-max whiskers)", "Duration per phase (median, min-max whiskers)",
      "Node CPU per phase (median, min-max whiskers)", "Exact peak per phase (median, min-max whiskers)",
      "Resident memory over the run (each run faint, the median run bold)",
      "Call latency per kind of call: p50, p90, p99, p99.9, max (median of runs)"])json")) << facts.dump();
  // Six as in the test above, but made up differently: the detail documents bring four charts and
  // there are no history charts here.
  EXPECT_EQ(facts["declared"], 6);
  EXPECT_EQ(facts["timelineLines"], 10) << "every run of both sides";
  EXPECT_EQ(facts["boldLines"], 2) << "one median run a side";
  EXPECT_EQ(facts["latencyPoints"], 2 * 2 * 5) << "two kinds of call, two sides, five percentiles";
  // The exact peaks, "27.477" beside "27.379", are about as wide as their
  // bars, four phases to a chart as a run without a load phase has them.
  EXPECT_EQ(facts["overlaps"], json::array({0, 0, 0, 0, 0, 0})) << "no value or label drawn over another";
  // A heading row, the base and the new side. The size is asserted fatally because the lines below
  // index into these rows.
  ASSERT_EQ(facts["record"].size(), 3u) << facts.dump();
  EXPECT_EQ(facts["record"][1][0], "base");
  // The script reads this table with innerText, which keeps the line break as it is drawn, so path
  // and hash come apart at a newline. textContent would have lost a break made by markup or style.
  EXPECT_EQ(facts["record"][1][1], "/opt/node\naaaa");
  EXPECT_EQ(facts["record"][2][1], "/opt/node\nbbbb");
  EXPECT_EQ(facts["hosts"], json::array({"Host of every run: Linux 6.1 \u00b7 2 cores"})) << "said once, no load recorded";

  save_page(browser(), "report-detail-screenshot.png");
  expect_no_script_error(browser());
}

// Base and new on different hosts: the headline says so, the run record
// names each side's host (and the runs of each where a side's differ), the
// load at the start per side and each node's hash in 12 characters, and
// the page stays within a narrow window as well as a wide one.
TEST_F(HtmlPage, MixedHostsAreToldOnceAndFitAnyWidth) {
  // The fixture function is passed as it is, since it takes the same (newer, run) pair as the
  // lambdas elsewhere. The default name "run" matters here: the expected text below spells out the
  // file names run-0 to run-4.
  write_sides(dir.path(), testing::mixed_host_run);
  const fs::path page = fs::absolute(fs::path(SCREENSHOT_DIR) / "report-hosts-page.html");
  ReportOutcome outcome = compare_into_page(dir.path(), page);
  ASSERT_EQ(outcome.status, 1) << outcome.err << outcome.out;

  ASSERT_NO_FATAL_FAILURE(open(page));
  // Kept in a variable because it is run once per window width. The selector with `>` takes the
  // outer list items, while "ul.hosts li li" takes the nested ones that name single runs.
  const std::string facts_script =
      "JSON.stringify({caveat: document.querySelector('.headline .caveat').textContent,"
      " hashes: [...document.querySelectorAll('.digest abbr')].map(a => [a.textContent, a.title]),"
      " hosts: [...document.querySelectorAll('ul.hosts > li')].map(li => li.textContent),"
      " perRun: [...document.querySelectorAll('ul.hosts li li')].map(li => li.textContent),"
      " widest: Math.max(...[...document.querySelectorAll('.headline, table.compared, ul.hosts')]"
      "   .map(e => e.getBoundingClientRect().right)),"
      " body: document.body.getBoundingClientRect().right})";
  // The order counts: the window is resized first, so that the screenshot and the measurements
  // both show the layout at that width.
  auto facts_at = [&](int width, const std::string& shot_name) -> json {
    auto resized = browser().call("Emulation.setDeviceMetricsOverride",
                                {{"width", width}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}});
    // The empty braces make a JSON null, the same sign of failure that `evaluate` gives, so the
    // caller needs one check for both.
    if (!resized) return {};
    save_page(browser(), shot_name);
    return evaluate(facts_script);
  };
  const std::string base_host = "Linux 6.1.0 \u00b7 Intel Xeon E-2288G \u00b7 2 cores";
  const std::string epyc_host = "Linux 6.5.0 \u00b7 AMD EPYC 7763 \u00b7 2 cores";
  const std::string new_runs = (dir / "new").string();
  // Each pair is deduced by value, so both string literals become plain pointers and the two pairs
  // have the same type. The range in braces needs that, as the literals differ in length.
  for (const auto& [width, shot_name] :
       {std::pair{1100, "report-hosts-wide.png"}, std::pair{480, "report-hosts-narrow.png"}}) {
    // Adds the screenshot's name to any failure in this round, which tells the wide window from
    // the narrow one.
    SCOPED_TRACE(shot_name);
    const json facts = facts_at(width, shot_name);
    ASSERT_FALSE(facts.is_null());
    EXPECT_EQ(facts["caveat"], "Base and new ran on different hosts: the verdict compares machines as well as nodes.");
    // One hash per run: five of the base, then five of the new side. Index 0 is thus base run 0
    // and index 9 is new run 4.
    ASSERT_EQ(facts["hashes"].size(), 10u) << facts.dump();
    EXPECT_EQ(facts["hashes"][0][0], "aaa0aaa0aaa0");
    // The visible text is cut to 12 characters, while the title still holds the whole hash for a
    // reader who hovers.
    EXPECT_EQ(facts["hashes"][0][1], testing::mixed_host_run(false, 0).node_sha256);
    EXPECT_EQ(facts["hashes"][9][0], "bbb4bbb4bbb4");
    // Base, new and the load line. The middle entry contains the nested list of runs in its text,
    // so it is left to the perRun check below.
    ASSERT_EQ(facts["hosts"].size(), 3u) << facts.dump();
    EXPECT_EQ(facts["hosts"][0], "Host of base: " + base_host);
    EXPECT_EQ(facts["hosts"][2], "Load at start: base 0.25\u20132.25, new 0.55\u20132.55");
    // New runs 0 to 3 share one host and run 4 was on the base's host. Runs are grouped by host,
    // with the host's description once in front of its files.
    EXPECT_EQ(facts["perRun"], json::array({fmt::format("{}: {}/run-0.detail.json, {}/run-1.detail.json, "
                                                        "{}/run-2.detail.json, {}/run-3.detail.json",
                                                        epyc_host, new_runs, new_runs, new_runs, new_runs),
                                            fmt::format("{}: {}/run-4.detail.json", base_host, new_runs)}));
    // The body's right edge is the limit, with one pixel allowed for fractional layout positions.
    // At 480 pixels this holds only if long hashes, hosts and paths wrap.
    EXPECT_LE(facts["widest"].get<double>(), facts["body"].get<double>() + 1) << "the run record wraps inside the page";
  }
  expect_no_script_error(browser());
}

// Ingest's call graph in the harness's shape: the node's threads adding
// episodes and enriching them; with `hash_rounds`, adding an episode also
// calls the knob's function, for that many instructions.
nlohmann::ordered_json ingest_graph(double hash_rounds) {
  // The long names are full C++ signatures, so the page has to cope with templates, commas and
  // angle brackets in them.
  const std::string run = "grpc::Server::CallbackRequest<grpc::CallbackServerContext>::CallbackCallTag::Run(bool)";
  const std::string add =
      "refnode::NodeServices::Impl::Ingest::AddEpisode(grpc::CallbackServerContext*, grpc::ByteBuffer const*, "
      "grpc::ByteBuffer*)";
  const std::string store =
      "refnode::Store::add_episode(std::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)";
  const std::string hash = "refnode::hash_rounds(std::basic_string_view<char, std::char_traits<char> >, int)";
  // With the knob on, the lock also costs 0.4 million more, which gives the function table a
  // second, smaller change to list.
  const double lock = hash_rounds > 0 ? 50.4e6 : 50e6;
  // What adding an episode costs with its callees: the store's 340 million, the lock and the knob.
  // That is 390 million without the knob and 399.4 million with 9 million rounds. The enricher's
  // 110 million come on top, giving totals of 500 and 509.4 million.
  const double adding = 340e6 + lock + hash_rounds;
  // Each entry is name, own cost, cost with callees. The calls refer to functions by their
  // position in this list, so a new entry must go at the end or the indexes below must change with
  // it. The figures add up: the store's 340 million are 300 of its own and 40 in memcpy, and
  // memcpy's 150 are those 40 and the enricher's 110.
  std::vector<std::tuple<std::string, double, double>> functions = {
      {"clone", 0, adding + 110e6}, {"start_thread", 0, adding + 110e6}, {run, 0, adding}, {add, 0, adding},
      {"refnode::Enricher::run()", 0, 110e6}, {store, 300e6, 340e6}, {"memcpy", 150e6, 150e6},
      {"absl::lts_20220623::Mutex::Lock()", lock, lock}};
  std::vector<std::tuple<int, int, double>> calls = {{0, 1, adding + 110e6}, {1, 2, adding}, {1, 4, 110e6},
                                                     {2, 3, adding}, {3, 5, 340e6}, {3, 7, lock}, {4, 6, 110e6},
                                                     {5, 6, 40e6}};
  // Appended last, so the knob's function gets index 8 and the other indexes stay valid. Without
  // rounds it is left out altogether and not listed at zero cost, so the base graph lacks the
  // function.
  if (hash_rounds > 0) {
    functions.emplace_back(hash, hash_rounds, hash_rounds);
    calls.emplace_back(3, 8, hash_rounds);
  }
  // Both keys start as explicit arrays, so they are arrays in the document whatever is pushed
  // afterwards.
  nlohmann::ordered_json graph = {{"functions", nlohmann::ordered_json::array()}, {"calls", nlohmann::ordered_json::array()}};
  for (const auto& [name, self, inclusive] : functions) {
    // llround makes whole numbers of the doubles, so the document holds counts and not values such
    // as 3e8.
    graph["functions"].push_back({name, std::llround(self), std::llround(inclusive)});
  }
  for (const auto& [caller, callee, cost] : calls) graph["calls"].push_back({caller, callee, std::llround(cost)});
  return graph;
}

// Runs with --instructions: the counts per phase base beside new, and per
// phase the functions the instructions went to, and how they got there;
// what valgrind distorts is shown as not judged.
TEST_F(HtmlPage, InstructionCountsAndWhereTheyWent) {
  const std::vector<std::pair<std::string, double>> before = {
      {"refnode::Store::add_episode(std::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)",
       300e6},
      {"memcpy", 150e6},
      {"absl::lts_20220623::Mutex::Lock()", 50e6}};
  auto after = before;
  // Inserted before the last entry, so back() on the next line is still the lock. At the end of
  // the list it would be the new function whose count got overwritten.
  after.insert(after.begin() + 1, {"refnode::hash_rounds(std::basic_string_view<char, std::char_traits<char> >, int)", 9e6});
  after.back().second = 50.4e6;
  // Run medians are 500.2 million for the base and 509.2 million for the new side, which gives the
  // headline's +1.8 %. Search goes from 26.02 to 26.12 million, about 0.4 %, and must not show up
  // as a regression.
  write_sides(dir.path(), [&](bool newer, int run) {
    return RunShape{.ingest_s = 300.0 + run, .timestamp = 1700000000 + run * 100 + newer, .detail = true,
                    .valgrind = true, .ingest_instructions = (newer ? 509e6 : 500e6) + run * 1e5,
                    .search_instructions = 26e6 + run * 1e4 + (newer ? 1e5 : 0), .ingest_functions = newer ? after : before,
                    .ingest_call_graph = ingest_graph(newer ? 9e6 : 0)};
  });
  const fs::path page = fs::absolute(fs::path(SCREENSHOT_DIR) / "report-instructions-page.html");
  ReportOutcome outcome = compare_into_page(dir.path(), page);
  ASSERT_EQ(outcome.status, 1) << outcome.err << outcome.out;

  ASSERT_NO_FATAL_FAILURE(open(page));
  // The `verdicts` list keeps the unjudged cells whose text is neither of the two known reasons,
  // so it has to come out empty. In the C++ string the newline is written with two backslashes, so
  // that the script sees an escape and not a raw line break inside its quotes.
  const json facts = evaluate(
      "JSON.stringify({titles: [...document.querySelectorAll('svg.chart')].map(e => e.getAttribute('aria-label')),"
      " headline: document.querySelector('.headline').textContent,"
      " notJudged: document.querySelectorAll('td.not-judged').length,"
      " verdicts: [...document.querySelectorAll('td.not-judged')].map(c => c.textContent)"
      "   .filter(t => t !== 'not judged (under a profiler)' && t !== 'not judged (one sample)'),"
      " tables: [...document.querySelectorAll('table.functions')].map(t =>"
      "   [...t.querySelectorAll('tr')].map(r => [...r.cells].map(c => c.textContent))),"
      " widest: Math.max(...[...document.querySelectorAll('table')].map(t => t.getBoundingClientRect().right)),"
      " body: document.body.getBoundingClientRect().right,"
      " declared: Number(document.body.dataset.charts),"
      " charts: document.querySelectorAll('svg.chart').length,"
      " flames: [...document.querySelectorAll('svg.flame')].map(s => s.getAttribute('aria-label')),"
      " flameWidth: document.querySelector('svg.flame').getBoundingClientRect().width,"
      " frames: document.querySelectorAll('svg.flame rect').length,"
      " outlined: [...document.querySelectorAll('svg.flame g.onpath title')].map(t => t.textContent.split('\\n')[0]),"
      " hashHover: [...document.querySelectorAll('svg.flame title')].map(t => t.textContent)"
      "   .filter(t => t.startsWith('refnode::hash_rounds')),"
      " labels: [...document.querySelectorAll('svg.flame text')].map(t => t.textContent),"
      " paths: [...document.querySelectorAll('table.path')].map(t =>"
      "   [...t.querySelectorAll('tr')].map(r => [...r.cells].map(c => c.textContent)))})");
  ASSERT_FALSE(facts.is_null());
  // Ingest's call graph: the new side's nine frames, the path to the
  // knob's function outlined, its figures on hover, and the path's table.
  EXPECT_EQ(facts["flames"], json::array({"ingest call graph"})) << facts.dump();
  EXPECT_EQ(facts["declared"], facts["charts"]);
  EXPECT_GE(facts["flameWidth"].get<double>(), 600);
  // The new graph has nine functions, and memcpy is called by both the store and the enricher.
  // Drawn once under each caller it takes two boxes, which makes ten.
  EXPECT_EQ(facts["frames"], 10);
  const std::string hash = "refnode::hash_rounds(std::basic_string_view<char, std::char_traits<char> >, int)";
  EXPECT_EQ(facts["outlined"],
            json::array({"clone", "start_thread",
                         "grpc::Server::CallbackRequest<grpc::CallbackServerContext>::CallbackCallTag::Run(bool)",
                         "refnode::NodeServices::Impl::Ingest::AddEpisode(grpc::CallbackServerContext*, grpc::ByteBuffer "
                         "const*, grpc::ByteBuffer*)",
                         hash}));
  // The base's graphs left the call out: it cost at most what they keep.
  EXPECT_EQ(facts["hashHover"], json::array({hash + "\n\u2264 0.50 M \u2192 9.00 M (\u2265 +8.50 M)\nof the phase: "
                                                    "\u2264 0.1 % \u2192 1.8 %\nitself, less its callees: \u2264 0.50 M "
                                                    "\u2192 9.00 M"}));
  EXPECT_TRUE(std::find(facts["labels"].begin(), facts["labels"].end(), "start_thread") != facts["labels"].end())
      << facts["labels"].dump();
  // Fatal, because the next line takes the first table.
  ASSERT_GE(facts["paths"].size(), 1u) << facts.dump();
  const json& path = facts["paths"][0];
  ASSERT_EQ(path.size(), 6u) << "a heading row and five steps: " << path.dump();
  // The base's cost is known only as an upper bound, so the difference is a lower bound: 9.00 less
  // at most 0.50 is at least +8.50 million. The 0.50 is 0.1 % of the base's 500 million.
  EXPECT_EQ(path[5], json::array({"\u21b3\u00a0refnode::hash_rounds", "\u2264 0.50", "9.00", "\u2265 +8.50 M"}));
  EXPECT_TRUE(std::find(facts["titles"].begin(), facts["titles"].end(),
                        "Instructions per phase (median, min-max whiskers)") != facts["titles"].end())
      << facts.dump();
  EXPECT_EQ(facts["headline"], "1 regressioningest: instructions +1.8 %");
  // A lower bound and not an exact count, so another unjudged figure in the table does not break
  // the test.
  EXPECT_GE(facts["notJudged"].get<int>(), 20);
  EXPECT_TRUE(facts["verdicts"].empty()) << facts.dump();
  // Ingest's table: a heading row, the new function, then the lock; search's
  // one function grew a little.
  ASSERT_EQ(facts["tables"].size(), 2u) << facts.dump();
  const json& ingest = facts["tables"][0];
  // The store function and memcpy cost the same on both sides, so they have no row. The two rows
  // that remain are ordered by the size of the change: 9 million, then 0.4 million.
  ASSERT_EQ(ingest.size(), 3u) << ingest.dump();
  EXPECT_EQ(ingest[1], json::parse(R"json(["refnode::hash_rounds(std::basic_string_view<char, std::char_traits<char> >, int)",
                                          "0.00", "9.00", "+9.00 M", "+1.80 %"])json"));
  EXPECT_EQ(ingest[2][0], "absl::lts_20220623::Mutex::Lock()");
  EXPECT_LE(facts["widest"].get<double>(), facts["body"].get<double>() + 1) << "long names wrap inside the page";

  save_page(browser(), "report-instructions-screenshot.png");
  // The call graph's section alone.
  save_from_heading(browser(), "How", "report-call-graph-screenshot.png");
  expect_no_script_error(browser());
}

// Runs with --heap: the heap peak per phase, and per phase a table of every
// allocation site at the peak, long C++ names and deep call paths included,
// that stays inside the page.
TEST_F(HtmlPage, HeapSitesAreATablePerPhase) {
  const std::string vector_of_strings =
      "std::vector<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, "
      "std::allocator<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > > >";
  // The three sites add up to 5.0 million bytes, the base's heap peak. Frames run from the
  // allocating function outwards to its callers. The first site has six of them, more than a cell
  // shows.
  const std::vector<AllocationSite> before = {
      {3.1e6,
       {{"refnode::Store::write_commit(refnode::Batch const&)", "store.cc:180"},
        {"refnode::Store::commit()", "store.cc:204"},
        {"refnode::Enricher::enrich(refnode::Episode const&)", "enrichment.cc:122"},
        {"refnode::Enricher::run()", "enrichment.cc:90"},
        {"std::thread::_State_impl<std::thread::_Invoker<std::tuple<refnode::Enricher::start()::{lambda()#1}> > >::_M_run()",
         "thread:244"},
        {"0x4A5B6C", "in /usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30"}}},
      {1.2e6, {{"void " + vector_of_strings + "::_M_realloc_insert<std::string const&>(iterator, std::string const&)",
                "stl_vector.h:1287"},
               {"refnode::Index::add(std::string const&)", "index.cc:40"}}},
      {0.7e6, {{"refnode::Service::AddEpisode(grpc::ServerContext*, kestrova::AddEpisodeRequest const*)", "service.cc:120"}}},
  };
  auto after = before;
  // Only the line number differs. Were sites matched by location, this one would show up as one
  // site gone and one new, and not as a change of 0 B.
  after[0].frames[0].location = "store.cc:186";  // the new build moved it
  // Goes in at index 1, after the change to entry 0 above. Its 262144 bytes lift the sum to 5.26
  // million, in step with the new side's peak below.
  after.insert(after.begin() + 1, {262144,
                                   {{"refnode::retain_kb(unsigned long)", "knobs.cc:88"},
                                    {"refnode::Service::AddEpisode(grpc::ServerContext*, kestrova::AddEpisodeRequest const*)",
                                     "service.cc:131"}}});
  // The medians are 5.002 and 5.262 million bytes, which is the +5.2 % of the headline. The 1000
  // bytes between runs are small beside that step.
  write_sides(dir.path(), [&](bool newer, int run) {
    return RunShape{.ingest_s = 200.0 + run, .timestamp = 1700000000 + run * 100 + newer, .detail = true, .heap = true,
                    .ingest_heap_bytes = (newer ? 5.26e6 : 5e6) + run * 1000, .ingest_sites = newer ? after : before};
  });
  const fs::path page = fs::absolute(fs::path(SCREENSHOT_DIR) / "report-heap-page.html");
  ReportOutcome outcome = compare_into_page(dir.path(), page);
  ASSERT_EQ(outcome.status, 1) << outcome.err << outcome.out;
  ASSERT_NO_FATAL_FAILURE(open(page));
  const json facts = evaluate(
      "JSON.stringify({titles: [...document.querySelectorAll('svg.chart')].map(e => e.getAttribute('aria-label')),"
      " headline: document.querySelector('.headline').textContent,"
      " rows: [...document.querySelector('table.heap').rows].map(r => [...r.cells].map(c => c.innerText)),"
      " hover: document.querySelector('table.heap td.path').title,"
      " widest: Math.max(...[...document.querySelectorAll('table')].map(t => t.getBoundingClientRect().right)),"
      " body: document.body.getBoundingClientRect().right})");
  ASSERT_FALSE(facts.is_null());
  EXPECT_TRUE(std::find(facts["titles"].begin(), facts["titles"].end(),
                        "Heap peak per phase (median, min-max whiskers)") != facts["titles"].end())
      << facts.dump();
  EXPECT_EQ(facts["headline"], "1 regressioningest: heap peak +5.2 %");
  // A heading row and ingest's four sites, the knob's first; the moved
  // function is the same site as before.
  const json& rows = facts["rows"];
  // Three sites from before and the knob's make four, plus the heading. A fifth site here would
  // mean that the moved one was not recognised.
  ASSERT_EQ(rows.size(), 5u) << rows.dump();
  EXPECT_EQ(rows[1][0], "refnode::retain_kb(unsigned long) knobs.cc:88\n\u2190 refnode::Service::AddEpisode("
                        "grpc::ServerContext*, kestrova::AddEpisodeRequest const*) service.cc:131")
      << "names of 85 characters are whole";
  // 262144 bytes divided by 1024 is 256.0 KiB, and the base has nothing to subtract.
  EXPECT_EQ(rows[1][3], "+256.0 KiB");
  EXPECT_EQ(rows[2][3], "0 B");
  // The six-frame site is cut after four frames, and the rest is given as a count: 6 less 4 is "2
  // more".
  EXPECT_THAT(rows[2][0].get<std::string>(), ::testing::EndsWith("\u2190 \u2026 2 more"));
  // This is the title of the first path cell, the knob's. There the callers stand one to a line,
  // each after an arrow.
  EXPECT_THAT(facts["hover"].get<std::string>(), ::testing::HasSubstr("\n\u2190 refnode::Service::AddEpisode("));
  EXPECT_LE(facts["widest"].get<double>(), facts["body"].get<double>() + 1) << "long names wrap inside the page";
  save_page(browser(), "report-heap-screenshot.png");
  // The sites' section alone, at a size one can read.
  save_from_heading(browser(), "Where the heap went", "report-heap-sites-screenshot.png");
  expect_no_script_error(browser());
}

// Runs with --instructions and runs with --heap on each side: the call
// graph's icicle chart and the heap's sites share the page, each in its own
// place, and every chart, the icicle charts included, is declared.
TEST_F(HtmlPage, CallGraphsAndHeapSitesShareAPage) {
  // The first of two sets in the same directories: five runs a side under valgrind, with a call
  // graph and no heap figures.
  write_sides(dir.path(), [](bool newer, int run) {
    return RunShape{.ingest_s = 300.0 + run, .timestamp = 1700000000 + run * 100 + newer, .detail = true,
                    .valgrind = true, .ingest_instructions = (newer ? 509e6 : 500e6) + run * 1e5,
                    .ingest_call_graph = ingest_graph(newer ? 9e6 : 0)};
  });
  // The second set needs its own file name, or it would replace the first. Its timestamps start
  // 500 seconds in, after the first set's last run at 401, so the two kinds of run do not
  // interleave.
  write_sides(
      dir.path(),
      [](bool newer, int run) {
        return RunShape{.ingest_s = 300.0 + run, .timestamp = 1700000500 + run * 100 + newer, .detail = true,
                        .heap = true, .ingest_heap_bytes = (newer ? 5.26e6 : 5e6) + run * 1000};
      },
      "heap");
  const fs::path page = fs::absolute(fs::path(SCREENSHOT_DIR) / "report-paths-heap-page.html");
  // Each side now holds runs with two different sets of flags, and the comparison is asked for
  // with --allow-mixed.
  ReportOutcome outcome = compare_into_page(dir.path(), page, {"--allow-mixed"});
  ASSERT_EQ(outcome.status, 1) << outcome.err << outcome.out;

  ASSERT_NO_FATAL_FAILURE(open(page));
  // Boxes of different elements are compared here, so they are measured in window coordinates.
  // getBBox, which serves for labels within one chart, counts in each chart's own system. The
  // comparisons are strict, so boxes that merely share an edge do not count.
  const json facts = evaluate(
      "JSON.stringify({declared: Number(document.body.dataset.charts),"
      " charts: document.querySelectorAll('svg.chart').length,"
      " flames: document.querySelectorAll('svg.flame').length,"
      " heapTables: document.querySelectorAll('table.heap').length,"
      // Drawn boxes of the page's charts and tables that meet.
      " overlaps: (() => { const b = [...document.querySelectorAll('svg.chart, table')]"
      "   .map(e => e.getBoundingClientRect()); let n = 0;"
      "   for (let i = 0; i < b.length; ++i) for (let j = i + 1; j < b.length; ++j)"
      "     if (b[i].left < b[j].right && b[j].left < b[i].right &&"
      "         b[i].top < b[j].bottom && b[j].top < b[i].bottom) ++n;"
      "   return n; })(),"
      " widest: Math.max(...[...document.querySelectorAll('table, svg')].map(t => t.getBoundingClientRect().right)),"
      " body: document.body.getBoundingClientRect().right})");
  ASSERT_FALSE(facts.is_null());
  EXPECT_EQ(facts["flames"], 1) << facts.dump();
  // Ingest's sites by bytes at the peak, and by allocations.
  EXPECT_EQ(facts["heapTables"], 2) << facts.dump();
  EXPECT_EQ(facts["declared"], facts["charts"]);
  EXPECT_EQ(facts["overlaps"], 0) << "no chart or table drawn over another";
  EXPECT_LE(facts["widest"].get<double>(), facts["body"].get<double>() + 1) << "everything stays inside the page";
  // Both findings have to appear in the text output: neither kind of run may hide or dilute the
  // figures of the other. The percentages are those of the medians, 5.002 to 5.262 million bytes
  // and 500.2 to 509.2 million instructions.
  EXPECT_THAT(outcome.out, ::testing::HasSubstr("REGRESSION: ingest heap_peak_bytes +5.2 %")) << outcome.out;
  EXPECT_THAT(outcome.out, ::testing::HasSubstr("REGRESSION: ingest node_instructions +1.8 %")) << outcome.out;

  save_page(browser(), "report-paths-heap-screenshot.png");
  // From the call graph on.
  save_from_heading(browser(), "How", "report-paths-heap-sections-screenshot.png");
  expect_no_script_error(browser());
}

// --history's page: a trend chart per judged figure, the change point
// marked where it began, every commit named on hover, offline and without
// a script.
TEST_F(HtmlPage, HistoryTrendsMarkTheChangePoints) {
  std::vector<testing::DataEntry> entries;
  for (int c = 0; c < 30; ++c) {
    // A fixed pattern and not random noise, so the test gives the same result on each run. The
    // term in brackets goes -2, 0, 2, -1, 1 and repeats every five commits, which keeps the jitter
    // within 0.3 % and averages out to nothing.
    const double jitter = 1 + 0.0015 * ((c * 7) % 5 - 2);
    // Ingest rises by 2.5 % from commit 20 on, well above the jitter: commit 19 is at 500.75
    // million, commit 20 at about 510.96 million. Search has the jitter alone and serves as the
    // control that must show no change point. Commits are a day apart from 1 January 2026, which
    // puts commit 20 on the 21st.
    entries.push_back({.id = testing::commit_id(c), .message = fmt::format("Change {} of the store", c),
                       .time = 1767225600 + c * 86400,
                       .benches = {testing::bench("kestrova/ingest@instructions node_instructions",
                                                  std::round(500e6 * jitter * (c >= 20 ? 1.025 : 1.0))),
                                   testing::bench("kestrova/search@instructions node_instructions",
                                                  std::round(250e6 * jitter))}});
  }
  std::ofstream(dir / "data.js") << testing::data_js(entries);
  const fs::path page = fs::absolute(fs::path(SCREENSHOT_DIR) / "report-history-page.html");
  // Built by hand because compare_into_page puts in --base and a second directory, while the
  // history reads a single data file.
  std::vector<std::string> words = {"--history", "--html", page.string(), (dir / "data.js").string()};
  std::vector<std::string_view> views(words.begin(), words.end());
  const ReportOutcome outcome = run_report(*parse_report_args(views));
  ASSERT_EQ(outcome.status, 1) << outcome.err << outcome.out;

  ASSERT_NO_FATAL_FAILURE(open(page));
  // Indexes count from zero, so x19 is the last commit before the step and x20 the first after it.
  // Without a change point in the first chart its querySelector gives null, the script throws and
  // the test stops at the null check.
  const json facts = evaluate(
      "JSON.stringify((() => { const charts = [...document.querySelectorAll('svg.chart')];"
      " const xs = svg => [...svg.querySelectorAll('g.commit circle')].map(c => Number(c.getAttribute('cx')));"
      " return {titles: charts.map(e => e.getAttribute('aria-label')),"
      " declared: Number(document.body.dataset.charts), scripts: document.scripts.length,"
      " headline: document.querySelector('.headline').textContent,"
      " commits: charts.map(svg => svg.querySelectorAll('g.commit').length),"
      " segments: charts.map(svg => svg.querySelectorAll('line.segment').length),"
      " marks: charts.map(svg => svg.querySelectorAll('g.change-point').length),"
      " markX: Number(charts[0].querySelector('g.change-point line').getAttribute('x1')),"
      " x19: xs(charts[0])[19], x20: xs(charts[0])[20],"
      " hover: charts[0].querySelectorAll('g.commit title')[20].textContent,"
      " markHover: charts[0].querySelector('g.change-point title').textContent,"
      " rows: document.querySelectorAll('table tr').length}; })())");
  ASSERT_FALSE(facts.is_null());
  EXPECT_EQ(facts["titles"], json::parse(R"(["ingest@instructions instructions", "search@instructions instructions"])"))
      << facts.dump();
  EXPECT_EQ(facts["declared"], 2);
  EXPECT_EQ(facts["scripts"], 0);
  EXPECT_THAT(facts["headline"].get<std::string>(), ::testing::StartsWith("1 regressioningest@instructions"));
  EXPECT_EQ(facts["commits"], json::array({30, 30}));
  // The one change point splits ingest's line into two segments, commits 0 to 19 and 20 to 29.
  // Search keeps a single segment over all 30.
  EXPECT_EQ(facts["segments"], json::array({2, 1}));
  EXPECT_EQ(facts["marks"], json::array({1, 0}));
  EXPECT_GT(facts["markX"].get<double>(), facts["x19"].get<double>()) << "between the 20th commit and the 21st";
  EXPECT_LT(facts["markX"].get<double>(), facts["x20"].get<double>());
  // Despite the name this is the commit with number 20, the 21st in order and the first with the
  // higher figure. Seven characters of its id are what the page shows.
  const std::string twentieth = testing::commit_id(20).substr(0, 7);
  EXPECT_THAT(facts["hover"].get<std::string>(),
              ::testing::StartsWith(twentieth + " Change 20 of the store (2026-01-21): median "));
  EXPECT_THAT(facts["markHover"].get<std::string>(), ::testing::StartsWith("change point at " + twentieth));
  // Counted over all tables of the page, so a second finding, for instance in search, would show
  // up here as a third row.
  EXPECT_EQ(facts["rows"], 2) << "a heading and the one change point";

  save_page(browser(), "report-history-screenshot.png");
  expect_no_script_error(browser());
  for (const json& event : browser().events()) {
    // Other events are skipped before their params are read, since they need not have a "request"
    // in them.
    if (event.value("method", "") != "Network.requestWillBeSent") continue;
    EXPECT_EQ(event["params"]["request"].value("url", ""), "file://" + page.string()) << "no other request";
  }
}

}  // namespace
}  // namespace kestrova::report
