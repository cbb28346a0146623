// The live progress line: no rate until progress has been watched for a
// while, counted from what the phase's first update saw.
#include "run/progress.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using std::chrono::milliseconds;

TEST(ProgressLine, RateOnlyOverAWindowAndFromTheFirstUpdate) {
  struct Case {
    uint64_t done, total, first_done;
    milliseconds since_first;
    std::string_view line;
  };
  const Case cases[] = {
      // Enrich's first count: most episodes were committed during ingest.
      {88, 100, 88, milliseconds(0), "kestrova: [enrich] 88/100 committed"},
      // A second count a moment later is no rate either.
      {89, 100, 88, milliseconds(47), "kestrova: [enrich] 89/100 committed"},
      {89, 100, 88, milliseconds(99), "kestrova: [enrich] 89/100 committed"},
      {89, 100, 88, milliseconds(100), "kestrova: [enrich] 89/100 committed, 10/s, 1 s left"},
      {94, 100, 88, milliseconds(3000), "kestrova: [enrich] 94/100 committed, 2/s, 3 s left"},
      {88, 100, 88, milliseconds(3000), "kestrova: [enrich] 88/100 committed, 0/s"},
      {100, 100, 40, milliseconds(2000), "kestrova: [enrich] 100/100 committed, 30/s"},
      // A count that went back gives no rate rather than a wrapped one.
      {80, 100, 88, milliseconds(3000), "kestrova: [enrich] 80/100 committed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_line("[enrich]", "committed", c.done, c.total, c.first_done, c.since_first), c.line)
        << c.done << " after " << c.since_first.count() << " ms";
  }
}

}  // namespace
}  // namespace kestrova
