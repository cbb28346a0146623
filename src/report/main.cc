// kestrova-report: turns kestrova results files into summaries, regression
// verdicts with an exit status, tracker files and an HTML report.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "report/cli.h"
#include "util/version.h"

namespace {

// Each piece in one write, retried for what a short or interrupted write left.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrova::report;
  std::vector<std::string_view> words(argv + 1, argv + argc);
  auto args = parse_report_args(words);
  if (!args) {
    write_all(STDERR_FILENO, "kestrova-report: " + args.error() + "\n");
    return 2;
  }
  if (args->help) {
    write_all(STDOUT_FILENO, report_usage());
    return 0;
  }
  if (args->version) {
    write_all(STDOUT_FILENO, "kestrova-report " + std::string(kestrova::version()) + "\n");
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
  ReportOutcome outcome = run_report(*args);
  write_all(STDOUT_FILENO, outcome.out);
  write_all(STDERR_FILENO, outcome.err);
  return outcome.status;
}
