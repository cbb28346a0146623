#include "child/rss_sampler.h"

#include <pthread.h>

#include <charconv>
#include <system_error>
#include <thread>

#include "child/process.h"
#include "util/quote.h"

namespace kestrova {
namespace {

void sample_once(RssSampler::Counters& counters) {
  int64_t pid = counters.pid.load(std::memory_order_relaxed);
  if (pid <= 0) return;
  const std::string argv[] = {"ps", "-o", "rss=", "-p", std::to_string(pid)};
  auto result = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kNull});
  if (!result || !result->status.success()) return;
  auto kib = parse_rss(result->output);
  if (!kib) return;
  counters.last_kib.store(*kib, std::memory_order_relaxed);
  uint64_t peak = counters.peak_kib.load(std::memory_order_relaxed);
  while (*kib > peak && !counters.peak_kib.compare_exchange_weak(peak, *kib, std::memory_order_relaxed)) {
  }
}

}  // namespace

std::optional<uint64_t> parse_rss(std::string_view output) {
  output = trim_ascii(output);
  if (output.starts_with('+')) output.remove_prefix(1);
  if (output.empty() || output.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  if (std::from_chars(output.data(), output.data() + output.size(), value).ec != std::errc()) return std::nullopt;
  return value;
}

std::expected<RssSampler, std::string> RssSampler::spawn(std::chrono::milliseconds interval) {
  auto counters = std::make_shared<Counters>();
  try {
    std::thread([counters, interval] {
      ::pthread_setname_np(::pthread_self(), "kestrova-rss");
      for (;;) {
        sample_once(*counters);
        std::this_thread::sleep_for(interval);
      }
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("spawn rss sampler: ") + e.what());
  }
  return RssSampler(std::move(counters));
}

void RssSampler::set_pid(pid_t pid) { counters_->pid.store(pid, std::memory_order_relaxed); }

void RssSampler::reset_peak() {
  counters_->peak_kib.store(counters_->last_kib.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

uint64_t RssSampler::peak_kib() const { return counters_->peak_kib.load(std::memory_order_relaxed); }

uint64_t RssSampler::last_kib() const { return counters_->last_kib.load(std::memory_order_relaxed); }

}  // namespace kestrova
