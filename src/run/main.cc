// kestrova: a synthetic memory and latency benchmark for a graph-memory node.
#include <cstdio>
#include <string_view>
#include <vector>

#include "child/descendants.h"
#include "run/args.h"
#include "run/run.h"
#include "util/interrupt.h"
#include "util/say.h"
#include "util/utf8.h"
#include "util/version.h"

int main(int argc, char** argv) {
  using namespace kestrova;
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (!is_valid_utf8(word)) {
      say("argument {} is not valid UTF-8: {}", i, quote_text(to_utf8_lossy(word)));
      return 2;
    }
    words.push_back(word);
  }
  auto command = parse_args(words);
  if (!command) {
    say("{}", command.error());
    return 2;
  }
  if (command->help) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  if (command->version) {
    std::printf("kestrova %.*s\n", static_cast<int>(version().size()), version().data());
    return 0;
  }
  install_interrupt_handlers();
  // A node's daemon that leaves its process group comes back to us.
  become_subreaper();
  return run(command->args);
}
