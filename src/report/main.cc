// kestrova-report: turns kestrova results files into summaries, regression
// verdicts with an exit status, tracker files and an HTML report.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "report/cli.h"
#include "util/version.h"
#include "util/write_all.h"

namespace {

// Each piece in one write; a failed one is dropped, for standard error is
// where it would be reported.
void print(int fd, std::string_view text) { (void)kestrova::write_all(fd, text); }

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrova::report;
  std::vector<std::string_view> words(argv + 1, argv + argc);
  auto args = parse_report_args(words);
  if (!args) {
    print(STDERR_FILENO, "kestrova-report: " + args.error() + "\n");
    return 2;
  }
  if (args->help) {
    print(STDOUT_FILENO, report_usage());
    return 0;
  }
  if (args->version) {
    print(STDOUT_FILENO, "kestrova-report " + std::string(kestrova::version()) + "\n");
    return 0;
  }
  // On GitHub Actions the Markdown summary links the run that keeps the
  // page and the runs as artifacts.
  const char* server = std::getenv("GITHUB_SERVER_URL");
  const char* repository = std::getenv("GITHUB_REPOSITORY");
  const char* run_id = std::getenv("GITHUB_RUN_ID");
  if (server && repository && run_id && *server && *repository && *run_id) {
    args->run_url = std::string(server) + "/" + repository + "/actions/runs/" + run_id;
  }
  args->reader_version = std::string(kestrova::version());
  ReportOutcome outcome = run_report(*args);
  print(STDOUT_FILENO, outcome.out);
  print(STDERR_FILENO, outcome.err);
  return outcome.status;
}
