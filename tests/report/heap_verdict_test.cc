// Runs with --heap: their detail read, their heap peaks judged, and where
// a regressed heap went, matched across builds and put into words by each
// output.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/judge/compare.h"
#include "report/judge/heap_sites.h"
#include "report/model/model.h"
#include "report/read/settings.h"
#include "report/render/html/html.h"
#include "report/render/markdown/markdown.h"
#include "report/render/text.h"
#include "report/render/trackers.h"
#include "report/words/heap_text.h"
#include "report/words/words.h"
#include "report_fixtures.h"
#include "util/utf8.h"

namespace kestrova::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::row_of;
using testing::RunShape;

// `runs` runs with --heap of `shape`, ingest's peak 0.02 % higher in each
// than in the one before, the first `shape.ingest_heap_bytes`.
std::vector<RunFile> heap_runs(int runs, RunShape shape, double step = 0.0002) {
  // `shape` is this function's own copy, so the flags set here and the values changed per run
  // never reach the caller, and a test names just the fields that matter to it.
  shape.detail = true;
  shape.heap = true;
  std::vector<RunFile> out;
  // Kept apart because the loop overwrites the field it came from. Each peak is counted from this
  // value and not from the run before: 5e6 at step 0.0002 gives 5,000,000, 5,001,000, 5,002,000
  // and 5,003,000. The small spread is the same in proportion on both sides, so a ratio of two
  // medians comes out exact.
  const double first = shape.ingest_heap_bytes;
  for (int i = 0; i < runs; ++i) {
    shape.ingest_heap_bytes = first * (1 + step * i);
    shape.ingest_s = 10 + 0.1 * i;
    out.push_back(testing::run_of(shape));
  }
  return out;
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search resumes one character after the last match, so overlapping matches count too.
  // `piece` must not be empty: an empty one matches at each position of the text.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Sets the bytes and the frames and leaves the allocation count at its default. Sites that need a
// count are written out in full, with the count as the third value.
AllocationSite site(double bytes, std::vector<StackFrame> frames) { return {bytes, std::move(frames)}; }

// The same run carries both kinds of heap data: totals land among the phase's figures, next to
// times and memory, while the stacks stay in the detail under the phase's name.
TEST(HeapDetail, PeaksJoinTheFiguresAndSitesTheDetail) {
  const RunFile run = testing::run_of({.detail = true, .heap = true});
  EXPECT_DOUBLE_EQ(run.phases.at("ingest").figures.at("heap_peak_bytes"), 5e6);
  EXPECT_DOUBLE_EQ(run.phases.at("restart").figures.at("heap_peak_bytes"), 2e6);
  EXPECT_FALSE(run.phases.at("enrich").figures.contains("heap_peak_bytes")) << "missing, with a reason";
  ASSERT_TRUE(run.detail);
  EXPECT_EQ(run.detail->valgrind_tool, "heaptrack");
  EXPECT_EQ(run.detail->valgrind, "heaptrack 1.4.0");
  EXPECT_DOUBLE_EQ(run.phases.at("ingest").figures.at("heap_allocations"), 4e5);
  // Allocation sites are a list separate from the heap sites: these are weighed by how often they
  // allocated, the others by the bytes they held at the peak. The first one here has 280,000 of
  // the phase's 400,000 allocations.
  const std::vector<AllocationSite>& by_count = run.detail->allocation_sites.at("ingest");
  ASSERT_EQ(by_count.size(), 2u);
  EXPECT_DOUBLE_EQ(by_count[0].allocations, 2.8e5);
  const std::vector<AllocationSite>& sites = run.detail->heap_sites.at("ingest");
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_DOUBLE_EQ(sites[0].bytes, 3.5e6);
  // The sizes are asserted before any indexing, so a short list ends the test with a message
  // instead of reading past its end.
  ASSERT_EQ(sites[0].frames.size(), 3u);
  EXPECT_EQ(sites[0].frames[0].function, "refnode::Store::write_commit(refnode::Batch const&)");
  EXPECT_EQ(sites[0].frames[0].location, "store.cc:180");
  // A frame without a source line carries the object it lies in as its location.
  EXPECT_EQ(sites[1].frames[1].location, "in /lib/libc.so.6");
  EXPECT_FALSE(run.detail->heap_sites.contains("search")) << "a peak without sites";
  // A valgrind record without a tool is an older --instructions run.
  EXPECT_EQ(testing::run_of({.detail = true, .valgrind = true}).detail->valgrind_tool, "callgrind");
  EXPECT_EQ(testing::run_of({.detail = true}).detail->valgrind_tool, "");
}

TEST(HeapDetail, MalformedHeapEntriesAreNamed) {
  struct Case {
    const char* what;
    const char* key;    // under detail.phases.ingest
    const char* value;  // JSON
    std::string error;
  };
  // The start that the expected messages share. What follows it names the exact entry, index
  // included, so a bad second site must be reported as heap_sites[1] and not as the list as a
  // whole.
  const std::string at = "detail.phases.ingest.";
  const Case cases[] = {
      {"a peak that is text", "heap_peak_bytes", R"("5 MB")", at + "heap_peak_bytes is not a number"},
      {"a negative peak", "heap_peak_bytes", "-1", at + "heap_peak_bytes is -1, not a plausible figure (0 to 1e+15)"},
      {"sites that are no list", "heap_sites", "{}", at + "heap_sites is not a list"},
      {"a site that is no object", "heap_sites", "[[1, []]]", at + "heap_sites[0] is not an object"},
      {"a site without bytes", "heap_sites", R"([{"frames": []}])", at + "heap_sites[0].bytes is missing"},
      {"a site with negative bytes", "heap_sites", R"([{"bytes": 5, "frames": []}, {"bytes": -5, "frames": []}])",
       at + "heap_sites[1].bytes is -5, not a plausible figure (0 to 1e+15)"},
      {"a site without frames", "heap_sites", R"([{"bytes": 5}])", at + "heap_sites[0].frames is missing or not a list"},
      {"a frame without its location", "heap_sites", R"([{"bytes": 5, "frames": [["f"]]}])",
       at + "heap_sites[0].frames holds an entry other than [function, location]"},
      {"a frame with a number for a name", "heap_sites", R"([{"bytes": 5, "frames": [[7, ""]]}])",
       at + "heap_sites[0].frames holds an entry other than [function, location]"},
  };
  for (const Case& c : cases) {
    // Parsed anew for each case, so that one entry is broken at a time and the error can come from
    // nothing but that entry.
    auto document = nlohmann::json::parse(testing::results_text({.detail = true, .heap = true}));
    document["detail"]["phases"]["ingest"][c.key] = nlohmann::json::parse(c.value);
    auto run = parse_results(document.dump(), "heap.json");
    ASSERT_FALSE(run) << c.what;
    // The whole message is compared: the name passed to `parse_results`, the fixed sentence, then
    // the path and the reason.
    EXPECT_EQ(run.error(), "heap.json: not a kestrova results file: " + c.error) << c.what;
  }
  // A failed phase's peak may be anything a failure leaves; a site with no
  // frames is still a site.
  auto document = nlohmann::json::parse(testing::results_text({.detail = true, .heap = true}));
  // Unlike the "frames" errors above, an empty list is accepted: the key must be there and hold a
  // list, but the list may have no entries.
  document["detail"]["phases"]["ingest"]["heap_sites"] = nlohmann::json::parse(R"([{"bytes": 5, "frames": []}])");
  EXPECT_TRUE(parse_results(document.dump(), "heap.json"));
}

// The heap peak is exact under valgrind: judged at its own threshold, while
// the times and memory of the same runs are not.
TEST(HeapJudging, VerdictTable) {
  // One comparison of ingest's heap peak. `rules` is left at its defaults except where a case
  // shows that the general threshold does not govern this figure.
  struct Case {
    const char* what;
    std::vector<RunFile> base, next;
    Rules rules;
    Verdict verdict;
  };
  // The peak is 20 % higher, which would be a clear regression with all five values. Erasing two
  // leaves three, so the verdict must depend on the runs that have the figure and not on how many
  // runs there are.
  auto missing_in_two = [] {
    auto runs = heap_runs(5, {.ingest_heap_bytes = 6e6});
    for (int i : {0, 1}) runs[static_cast<size_t>(i)].phases["ingest"].figures.erase("heap_peak_bytes");
    return runs;
  };
  // In the noise case the peaks are 5.00 to 5.15 MB against 5.15 to 5.3045 MB. The medians differ
  // by 152,250 bytes and one standard error of the difference is about 46,300, so four of them,
  // about 185,000, are more than the change. In the floor case the change is 40,000 bytes, less
  // than 65,536, though its share of 10 % is twice that of the first case, which regresses.
  const Case cases[] = {
      {"+5 % at 4 a side", heap_runs(4, {}), heap_runs(4, {.ingest_heap_bytes = 5.25e6}), {}, Verdict::kRegressed},
      {"+5 % with --threshold 10: its own threshold holds", heap_runs(5, {}),
       heap_runs(5, {.ingest_heap_bytes = 5.25e6}), {.threshold = 0.10}, Verdict::kRegressed},
      {"-5 %", heap_runs(5, {}), heap_runs(5, {.ingest_heap_bytes = 4.75e6}), {}, Verdict::kImproved},
      {"+1 %, every new run higher: under the threshold", heap_runs(5, {}), heap_runs(5, {.ingest_heap_bytes = 5.05e6}),
       {}, Verdict::kSame},
      // Runs 1 % apart: +3 % is within four standard errors of the difference.
      {"+3 % within the noise", heap_runs(4, {}, 0.01), heap_runs(4, {.ingest_heap_bytes = 5.15e6}, 0.01), {},
       Verdict::kSame},
      {"+10 % of 400 KiB: under the 64 KiB floor", heap_runs(5, {.ingest_heap_bytes = 400e3}),
       heap_runs(5, {.ingest_heap_bytes = 440e3}), {}, Verdict::kSame},
      {"two new runs without the figure", heap_runs(5, {}), missing_in_two(), {}, Verdict::kTooFewRuns},
  };
  for (const Case& c : cases) {
    const Comparison result = compare(c.base, c.next, c.rules);
    const CompareRow* row = row_of(result, "ingest", "heap_peak_bytes");
    ASSERT_NE(row, nullptr) << c.what;
    // Compared as words so that a failure prints verdicts and not enum numbers. The -1 in the
    // message stands for a row without a p value.
    EXPECT_EQ(verdict_text(row->verdict), verdict_text(c.verdict)) << c.what << " p " << row->p.value_or(-1);
  }
  // Even a threefold peak gets no verdict from three runs a side, and the comparison as a whole
  // says so as well as the row. With so few runs complete separation is weak evidence: 2 of the 20
  // ways to split six values, or 0.1.
  const Comparison few = compare(heap_runs(3, {}), heap_runs(3, {.ingest_heap_bytes = 15e6}), {});
  EXPECT_TRUE(few.no_verdict);
  EXPECT_EQ(row_of(few, "ingest", "heap_peak_bytes")->verdict, Verdict::kTooFewRuns);
}

TEST(HeapJudging, UnderMassifTimesAndMemoryAreNotJudged) {
  const Comparison result = compare(heap_runs(5, {}), heap_runs(5, {.ingest_s = 30, .ingest_peak_mb = 300,
                                                                    .ingest_heap_bytes = 5.5e6}),
                                    {});
  // These rows stay in the comparison, and each gives the reason it is not judged, so a slow or
  // large run under the profiler cannot turn into a regression.
  for (const char* figure : {"peak_rss_mb", "duration_s", "node_cpu_s", "hwm_mb", "add_episode_p50_ms"}) {
    EXPECT_EQ(row_of(result, "ingest", figure)->not_judged, "under a profiler") << figure;
  }
  const ReportModel model = build_model(heap_runs(5, {}), heap_runs(5, {.ingest_s = 30, .ingest_peak_mb = 300,
                                                                        .ingest_heap_bytes = 5.5e6}),
                                        {});
  // Exactly one regression must remain, the heap's. The count is asserted first because the next
  // line indexes the first phase and the first regression in it without a check.
  ASSERT_EQ(regression_count(model), 1u);
  const Regression& regression = model.regressions[0].regressions[0];
  EXPECT_EQ(regression.row.figure, "heap_peak_bytes");
  EXPECT_EQ(regression_text(regression.row), "heap peak +10.0 %");
  // The p value fits the data: all five new peaks lie above all five base peaks, which is 2 of the
  // 252 ways to split ten values, or 0.008.
  EXPECT_THAT(verdict_lines(model), HasSubstr("\nREGRESSION: ingest heap_peak_bytes +10.0 % (p 0.008)\n"));
}

// The sides are different builds: the same functions at other lines are
// one site, and what one run lists twice it holds once, summed.
TEST(HeapSites, MatchedAcrossBuildsByFunctionNames) {
  const std::vector<AllocationSite> before = {
      site(3e6, {{"refnode::Store::write_commit()", "store.cc:180"}, {"refnode::Store::commit()", "store.cc:204"}}),
      site(1e6, {{"refnode::Index::grow()", "index.cc:40"}}),
  };
  // The second build: the known functions moved by a few lines, `grow` allocates at two lines
  // where it had one, with 600,000 + 400,000 bytes making up the old 1,000,000, and one stack is
  // new.
  const std::vector<AllocationSite> after = {
      site(3e6, {{"refnode::Store::write_commit()", "store.cc:190"}, {"refnode::Store::commit()", "store.cc:214"}}),
      site(600e3, {{"refnode::Index::grow()", "index.cc:44"}}),
      site(400e3, {{"refnode::Index::grow()", "index.cc:51"}}),
      site(262144, {{"refnode::retain_kb(unsigned long)", "knobs.cc:88"},
                    {"refnode::Service::AddEpisode()", "service.cc:120"}}),
  };
  const auto changes = heap_site_changes(heap_runs(4, {.ingest_sites = before}), heap_runs(4, {.ingest_sites = after}),
                                         "ingest");
  // Four sites on the new side give three changes, because the two stacks of `grow` differ in
  // nothing but their line numbers and are summed before the sides are matched.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].functions,
            (std::vector<std::string>{"refnode::retain_kb(unsigned long)", "refnode::Service::AddEpisode()"}));
  // Locations run parallel to the functions, one for each frame and in the same order.
  EXPECT_EQ(changes[0].locations, (std::vector<std::string>{"knobs.cc:88", "service.cc:120"}));
  // The base lists are short, so a site they lack counts as zero bytes and the whole 262,144 is
  // growth.
  EXPECT_DOUBLE_EQ(changes[0].base.value, 0);
  EXPECT_DOUBLE_EQ(changes[0].next.value, 262144);
  EXPECT_DOUBLE_EQ(changes[0].change, 262144);
  // Unchanged sites stay, the larger first; the new build's lines are shown.
  EXPECT_EQ(changes[1].functions.front(), "refnode::Store::write_commit()");
  EXPECT_EQ(changes[1].locations.front(), "store.cc:190");
  EXPECT_DOUBLE_EQ(changes[1].change, 0);
  EXPECT_EQ(changes[2].functions.front(), "refnode::Index::grow()");
  EXPECT_DOUBLE_EQ(changes[2].next.value, 1e6);
  // An unnamed frame is known by its object, not by an address that moves;
  // the stack's words read as frames past the program's start are no part of it.
  const auto unnamed = heap_site_changes(
      heap_runs(4, {.ingest_sites = {site(80e3, {{"0x6A98958", "in /usr/lib/libcrypto.so.3"}, {"asn1_init", ""},
                                                 {"0xE", ""}, {"0x1FFF00088E", ""}})}}),
      heap_runs(4, {.ingest_sites = {site(80e3, {{"0x6B00000", "in /usr/lib/libcrypto.so.3"}, {"asn1_init", ""},
                                                 {"0x10", ""}, {"0x1FFF00085A", ""}, {"0x1FFF00088A", ""}})}}),
      "ingest");
  // One change and not two: stacks of four and five frames, with different addresses in them, must
  // end up with the same key.
  ASSERT_EQ(unnamed.size(), 1u);
  // The unnamed frame is keyed by the object's file name without its directory, so both addresses
  // in libcrypto match. The bare addresses at the tail are dropped, while `asn1_init`, which has a
  // name, stays.
  EXPECT_EQ(unnamed[0].functions, (std::vector<std::string>{"(unnamed in libcrypto.so.3)", "asn1_init"}));
  EXPECT_DOUBLE_EQ(unnamed[0].change, 0);
  // No sites on a side, or only failed phases: nothing to match.
  EXPECT_TRUE(heap_site_changes(testing::set_of(4, {.detail = true}), heap_runs(4, {}), "ingest").empty());
  // The fixture gives search a heap peak but no sites, so there is nothing to match even though
  // both sides are heap runs.
  EXPECT_TRUE(heap_site_changes(heap_runs(4, {}), heap_runs(4, {}), "search").empty());
}

// A site left out of a full list held at most that list's smallest site;
// a short list names every site, so one left out of it held nothing.
TEST(HeapSites, ASiteMissingFromAFullListCountsAsItsSmallest) {
  // Fifty sites, enough for the list to count as full, from f0 with 100,000 bytes down to f49 with
  // 51,000.
  std::vector<AllocationSite> full;
  for (int i = 0; i < 50; ++i) full.push_back(site(100e3 - i * 1000, {{fmt::format("f{}()", i), ""}}));
  std::vector<AllocationSite> full_with_new = full;
  full_with_new.back() = site(400e3, {{"g()", ""}});  // f49 (51 KB) dropped out
  const auto changes = heap_site_changes(heap_runs(4, {.ingest_sites = full}),
                                         heap_runs(4, {.ingest_sites = full_with_new}), "ingest");
  // The other 49 sites hold the same on both sides, so the two that differ come first, the larger
  // change ahead: `g` by 349,000 bytes, then `f49`. With `f49` gone, the smallest site of the new
  // lists is `f48` with 52,000.
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[0].functions.front(), "g()");
  EXPECT_DOUBLE_EQ(changes[0].base.value, 51e3) << "the base lists are full";
  EXPECT_EQ(changes[1].functions.front(), "f49()");
  EXPECT_DOUBLE_EQ(changes[1].next.value, 52e3) << "the smallest of the new lists";

  // Far fewer than fifty sites. If the bound were used here too, `g` would be given 1e6 bytes in
  // base and would look like a large fall instead of a rise of 5,000.
  const std::vector<AllocationSite> few = {site(1e6, {{"f()", ""}})}, more = {site(1e6, {{"f()", ""}}), site(5e3, {{"g()", ""}})};
  const auto short_changes = heap_site_changes(heap_runs(4, {.ingest_sites = few}),
                                               heap_runs(4, {.ingest_sites = more}), "ingest");
  ASSERT_FALSE(short_changes.empty());
  EXPECT_DOUBLE_EQ(short_changes[0].base.value, 0);
}

TEST(HeapText, BytesChangesAndPaths) {
  struct Case {
    double bytes;
    std::string text, change;
  };
  // Below 1024 bytes the text is in whole bytes, then in KiB with one decimal, then in MiB with
  // two: 5,412,345 / 1,048,576 is 5.16. A change adds a plus sign to a rise, and zero gets no sign
  // at all.
  const Case cases[] = {{0, "0 B", "0 B"},           {512, "512 B", "+512 B"},
                        {-2048, "-2.0 KiB", "-2.0 KiB"}, {262144, "256.0 KiB", "+256.0 KiB"},
                        {5412345, "5.16 MiB", "+5.16 MiB"}};
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_text(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(bytes_change_text(c.bytes), c.change) << c.bytes;
  }
  // The first number limits the frames shown and the second the length of each name. The trailing
  // ellipsis says that more callers follow, so a path that fits must not have one.
  EXPECT_EQ(call_path_text({"a()", "b()", "c()", "d()"}, 3, 60), "a() \u2190 b() \u2190 c() \u2190 \u2026");
  EXPECT_EQ(call_path_text({"a()"}, 3, 60), "a()");
  EXPECT_EQ(call_path_text({}, 3, 60), "(no frames)");
  // Line breaks and tabs in a name become spaces. Otherwise a function name could start a line of
  // its own in the output and be read as a verdict.
  EXPECT_EQ(call_path_text({"f()\nREGRESSION: x\t"}, 3, 60), "f() REGRESSION: x ");
  // Cut at a character's start: "ü" is two bytes.
  const std::string cut = call_path_text({"f\u00fc\u00fc\u00fc\u00fc\u00fc()"}, 3, 4);
  // The limit counts characters, not bytes, and includes the ellipsis: f, ü, ü and the ellipsis
  // make four, although the letters kept take five bytes.
  EXPECT_EQ(cut, "f\u00fc\u00fc\u2026");
  EXPECT_TRUE(is_valid_utf8(cut));
}

// What the outputs say of a heap regression at ingest: the knob's function
// first, matched to nothing in base.
struct HeapRegression {
  // The runs are kept beside the model so that a test can build a second model from them, such as
  // one of the base against itself.
  std::vector<RunFile> base, next;
  ReportModel model;
};
HeapRegression retain_kb_regression(const std::string& knob = "refnode::retain_kb(unsigned long)") {
  const std::vector<AllocationSite> before = {
      site(4e6, {{"refnode::Store::write_commit()", "store.cc:180"}, {"refnode::Store::commit()", "store.cc:204"},
                 {"refnode::Enricher::enrich()", "enrichment.cc:122"}, {"refnode::Enricher::run()", "enrichment.cc:90"}}),
      site(1e6, {{"refnode::Index::grow()", "index.cc:40"}})};
  auto after = before;
  // Chosen to give readable text: 1,000,000 bytes print as 976.6 KiB, 989,760 as 966.6 KiB, and
  // the fall of 10,240 as exactly -10.0 KiB. A site that shrank must be listed too, below the
  // larger growth.
  after[1].bytes = 1e6 - 10240;
  after.push_back(site(262144, {{knob, "knobs.cc:88"}, {"refnode::Service::AddEpisode()", "service.cc:120"}}));
  // The peak rises from 5e6 to 5.26e6, or +5.2 %, which is over the heap threshold. The peak and
  // the sites are set separately in the fixture, so the sites alone would not cause a regression.
  HeapRegression out{heap_runs(5, {.ingest_sites = before}),
                     heap_runs(5, {.ingest_heap_bytes = 5.26e6, .ingest_sites = after}), {}};
  out.model = build_model(out.base, out.next, {});
  return out;
}

TEST(HeapText, WhereItWentUnderTheRegressionLine) {
  const HeapRegression r = retain_kb_regression();
  ASSERT_TRUE(r.model.comparison);
  ASSERT_EQ(regression_count(r.model), 1u);
  // `write_commit` holds 4e6 bytes on both sides and gets no line: sites that did not change are
  // left out here, though `heap_site_changes` keeps them. Changes are aligned on the right so that
  // sizes can be compared down the column.
  EXPECT_EQ(heap_regression_lines(r.model.regressions[0].regressions[0]),
            "  where it went: median bytes at the peak, base \u2192 new, by site \u2190 callers\n"
            "     +256.0 KiB  0 B \u2192 256.0 KiB  refnode::retain_kb(unsigned long) \u2190 "
            "refnode::Service::AddEpisode()\n"
            "      -10.0 KiB  976.6 KiB \u2192 966.6 KiB  refnode::Index::grow()\n");
  // A regression without sites gets no lines.
  EXPECT_EQ(heap_regression_lines(Regression{.row = {.phase = "ingest", .figure = "duration_s"}}), "");
}

TEST(HeapMarkdown, TheLargestSitesUnderTheRegression) {
  // A name with markup in it, longer than the summary shows, cut inside a
  // two-byte character.
  std::string umlauts;
  for (int i = 0; i < 30; ++i) umlauts += "\u00fc";
  const HeapRegression r = retain_kb_regression("refnode::retain_kb<std::vector<char*>>(" + umlauts + ")");
  const std::string summary = markdown_summary(r.model, {});
  // A name is cut to 60 characters before it is escaped: 39 up to the parenthesis, 20 umlauts (40
  // bytes) and the ellipsis. The backslashes do not count, so markup in a name neither shortens it
  // nor gets split from its escape.
  EXPECT_THAT(summary, HasSubstr("- **ingest**: heap peak +5.2 %\n"
                                 "  - +256.0 KiB at refnode::retain\\_kb\\<std::vector\\<char\\*\\>\\>(" +
                                 umlauts.substr(0, 40) +
                                 "\u2026 \u2190 refnode::Service::AddEpisode() (0 B \u2192 256.0 KiB)\n"
                                 "  - -10.0 KiB at refnode::Index::grow() (976.6 KiB \u2192 966.6 KiB)\n"))
      << summary;
  EXPECT_TRUE(is_valid_utf8(summary));
  // No heap regression, no sites.
  const ReportModel same = build_model(r.base, r.base, {});
  // The same runs on both sides still have sites, so it is the missing regression that keeps them
  // out of the summary.
  EXPECT_THAT(markdown_summary(same, {}), Not(HasSubstr("refnode::Index::grow")));
}

TEST(HeapPage, AFullTablePerPhaseReadableAndEscaped) {
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "\u00fc";
  const std::string knob = "refnode::retain_kb<std::vector<char*>>(unsigned long) \"quoted\" " + umlauts;
  HeapRegression r = retain_kb_regression(knob);
  const std::string page = html_report(r.model);
  const size_t section = page.find("<h2>Where the heap went</h2>");
  ASSERT_NE(section, std::string::npos);
  const size_t allocations = page.find("<h2>Where the allocations came from</h2>");
  ASSERT_NE(allocations, std::string::npos);
  // Cut at the next heading, because the allocations section has tables of its own whose rows
  // would be counted along with these.
  const std::string tables = page.substr(section, allocations - section);
  EXPECT_THAT(tables, HasSubstr("<h3>ingest</h3>\n<table class=\"heap\">"));
  // Every site of the phase, the knob's first, its name cut and escaped,
  // the whole in the hover text.
  EXPECT_EQ(count_of(tables, "<tr>"), 1u + 3u) << tables;
  // Quotes must be escaped as well as angle brackets: the name stands inside a quoted attribute,
  // which a bare quote would end early.
  EXPECT_THAT(tables, HasSubstr("<tr><td class=\"path\" title=\"refnode::retain_kb&lt;std::vector&lt;char*&gt;&gt;"
                                "(unsigned long) &quot;quoted&quot; "));
  // 63 characters before the umlauts: 119 shown in all, then the cut.
  EXPECT_THAT(tables, HasSubstr("<div><b>refnode::retain_kb&lt;std::vector&lt;char*&gt;&gt;(unsigned long) "
                                "&quot;quoted&quot; " + umlauts.substr(0, 2 * 56) + "\u2026</b> "
                                "<span class=\"where\">knobs.cc:88</span></div><div>\u2190 "
                                "refnode::Service::AddEpisode() <span class=\"where\">service.cc:120</span></div></td>"
                                "<td>0 B</td><td>256.0 KiB</td><td class=\"grew\">+256.0 KiB</td></tr>"));
  // An unescaped `<std::vector` would open a tag in the browser and swallow part of the name, in
  // the cell or in the hover text.
  EXPECT_THAT(tables, Not(HasSubstr("<std::vector")));
  EXPECT_TRUE(is_valid_utf8(page));
  // Four frames, then how many more.
  auto deep = r.base;
  // One site six frames deep, level0 to level5. The cell shows level0 to level3 and then "2 more",
  // and the hover text gives the path with one caller to a line.
  std::vector<AllocationSite> deep_sites = {site(1e6, {})};
  for (int i = 0; i < 6; ++i) deep_sites[0].frames.push_back({fmt::format("level{}()", i), ""});
  // Both sides are the same, so nothing regresses and the table must appear all the same: the page
  // shows the sites of a phase whatever its verdict, unlike the Markdown summary.
  const std::string deep_page = html_report(build_model(heap_runs(4, {.ingest_sites = deep_sites}),
                                                        heap_runs(4, {.ingest_sites = deep_sites}), {}));
  EXPECT_THAT(deep_page, HasSubstr("<div>\u2190 level3()</div><div class=\"where\">\u2190 \u2026 2 more</div></td>"));
  EXPECT_THAT(deep_page, HasSubstr("title=\"level0()\n\u2190 level1()\n"));
  // Without heap sites, no section.
  EXPECT_THAT(html_report(build_model(testing::set_of(4, {.detail = true}), testing::set_of(4, {.detail = true}), {})),
              Not(HasSubstr("Where the heap went")));
}

// The allocation count is exact: judged at a threshold near its spread, with
// a floor below the smallest step of the reference node's churn knob.
TEST(AllocationJudging, VerdictTable) {
  struct Case {
    const char* what;
    double next;
    Verdict verdict;
  };
  // The base count is the fixture's 400,000. A rise of 200 is 0.05 % and counts, a rise of 80 is
  // 0.02 % and does not, and a fall of 200 counts as an improvement, so the rule works the same
  // both ways.
  const Case cases[] = {
      {"+0.05 %, 200 more: the churn knob's smallest step", 400'200, Verdict::kRegressed},
      {"+0.02 %: within its spread", 400'080, Verdict::kSame},
      {"-0.05 %", 399'800, Verdict::kImproved},
  };
  for (const Case& c : cases) {
    // Step 0 gives each run the same heap peak, which leaves the allocation count as the figure
    // that differs between the sides.
    const Comparison result =
        compare(heap_runs(4, {}, 0), heap_runs(4, {.ingest_allocations = c.next}, 0), {});
    const CompareRow* row = row_of(result, "ingest", "heap_allocations");
    ASSERT_NE(row, nullptr) << c.what;
    EXPECT_EQ(verdict_text(row->verdict), verdict_text(c.verdict)) << c.what;
  }
  // Under the floor of 100 allocations, however large the share.
  const Comparison small = compare(heap_runs(4, {.ingest_allocations = 1000}, 0),
                                   heap_runs(4, {.ingest_allocations = 1090}, 0), {});
  // 90 more on 1,000 is +9 %, far over the threshold for the share, so the absolute floor alone
  // keeps this from being a regression. A change has to pass both.
  EXPECT_EQ(row_of(small, "ingest", "heap_allocations")->verdict, Verdict::kSame);
}

// A count regression says where the allocations came from, in each output:
// the knob's site first, matched to nothing in base.
TEST(AllocationText, WhereTheAllocationsCameFrom) {
  // The leading 0 is the bytes, which play no part here, and the last value is the count. The
  // counts add up to the fixture's 400,000, and the 200 added below bring them to the 400,200 set
  // for the new runs.
  const std::vector<AllocationSite> before = {
      {0, {{"refnode::Statement::step()", "sqlite.h:32"}, {"refnode::Store::add_episode()", "store.cc:128"}}, 3e5},
      {0, {{"refnode::embed()", "embedder.cc:34"}}, 1e5}};
  auto after = before;
  after.push_back({0, {{"refnode::churn(unsigned long)", "knobs.cc:49"}, {"refnode::worsen()", "knobs.cc:61"}}, 200});
  const std::vector<RunFile> base = heap_runs(4, {.ingest_allocation_sites = before}, 0);
  const std::vector<RunFile> next =
      heap_runs(4, {.ingest_allocations = 400'200, .ingest_allocation_sites = after}, 0);
  const ReportModel model = build_model(base, next, {});
  ASSERT_EQ(regression_count(model), 1u);
  const Regression& regression = model.regressions[0].regressions[0];
  EXPECT_EQ(regression.row.figure, "heap_allocations");
  // The same function serves both figures and picks the heading and the unit by the regression's
  // figure: plain counts here, bytes for the peak. The two unchanged sites are left out.
  EXPECT_EQ(heap_regression_lines(regression),
            "  where it went: median allocations in the phase, base \u2192 new, by site \u2190 callers\n"
            "           +200  0 \u2192 200  refnode::churn(unsigned long) \u2190 refnode::worsen()\n");
  // The change of 0.05 % prints as +0.1 % with one decimal. With four runs a side completely
  // apart, p is 2 of the 70 ways to split eight values, or 0.029. The sites follow directly under
  // the line they explain.
  EXPECT_THAT(verdict_lines(model), HasSubstr("REGRESSION: ingest heap_allocations +0.1 % (p 0.029)\n  where it went"));
  EXPECT_THAT(markdown_summary(model, {}),
              HasSubstr("  - +200 at refnode::churn(unsigned long) \u2190 refnode::worsen() (0 \u2192 200)\n"));
  const std::string page = html_report(model);
  const size_t section = page.find("<h2>Where the allocations came from</h2>");
  ASSERT_NE(section, std::string::npos) << page;
  EXPECT_THAT(page.substr(section), HasSubstr("<td>0</td><td>200</td><td class=\"grew\">+200</td></tr>"));
}

// Runs with --heap are a series of their own, carrying their heap peaks.
TEST(HeapTrackers, ASeriesOfTheirOwnWithTheHeapPeak) {
  // With no base there is nothing to compare: trackers are fed from the new runs alone.
  const ReportModel model = build_model({}, heap_runs(4, {}), {});
  auto bmf = nlohmann::json::parse(bencher_metric_format(model));
  // The plain name must be absent, or times and memory measured under the profiler would be mixed
  // into the history of ordinary runs.
  EXPECT_FALSE(bmf.contains("kestrova/ingest"));
  // The value is the median of the four peaks, halfway between 5,001,000 and 5,002,000.
  EXPECT_DOUBLE_EQ(bmf.at("kestrova/ingest@heap").at("heap-peak-bytes").at("value").get<double>(), 5001500);
  EXPECT_DOUBLE_EQ(bmf.at("kestrova/restart@heap").at("heap-peak-bytes").at("upper_value").get<double>(), 2e6);
  EXPECT_FALSE(bmf.at("kestrova/enrich@heap").contains("heap-peak-bytes")) << "never measured there";
  // The checks sit inside a search by name, so without this flag a missing entry would pass
  // unnoticed.
  bool found = false;
  for (const auto& entry : nlohmann::json::parse(github_action_benchmark(model))) {
    if (entry.at("name") != "kestrova/ingest@heap heap_peak_bytes") continue;
    found = true;
    EXPECT_EQ(entry.at("unit"), "bytes");
    EXPECT_EQ(entry.at("extra"), "min 5000000, max 5003000 over 4 runs");
  }
  EXPECT_TRUE(found);
  EXPECT_DOUBLE_EQ(bmf.at("kestrova/ingest@heap").at("allocations").at("value").get<double>(), 4e5);
  // The suffix joins what sets the runs apart, first the number of episodes and then the profiler.
  // With the fixture's usual number of episodes it is just "@heap", as in the names above.
  EXPECT_EQ(series_suffix(testing::run_of({.episodes = 500, .detail = true, .heap = true})), "@n500-heap");
}

}  // namespace
}  // namespace kestrova::report
