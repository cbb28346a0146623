#include "child/process.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "child/rss_sampler.h"
#include "util/decimal.h"
#include "util/quote.h"

namespace kestrova {
namespace {

void sample_once(RssSampler::Shared& counters) {
  int64_t pid = counters.pid.load(std::memory_order_relaxed);
  if (pid <= 0) return;
  const std::string argv[] = {"ps", "-o", "rss=", "-p", std::to_string(pid)};
  auto result = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kNull});
  if (!result || !result->status.success()) return;
  auto kib = parse_rss(result->output);
  if (!kib) return;
  {
    std::lock_guard lock(counters.timeline_mutex);
    counters.timeline.push_back({std::chrono::steady_clock::now(), *kib});
  }
  counters.last_kib.store(*kib, std::memory_order_relaxed);
  counters.samples.fetch_add(1, std::memory_order_relaxed);
  uint64_t peak = counters.peak_kib.load(std::memory_order_relaxed);
  while (*kib > peak && !counters.peak_kib.compare_exchange_weak(peak, *kib, std::memory_order_relaxed)) {
  }
}

}  // namespace

std::optional<uint64_t> parse_rss(std::string_view output) {
  return parse_decimal(trim_ascii(output));
}

std::expected<RssSampler, std::string> RssSampler::spawn(std::chrono::milliseconds interval) {
  auto shared = std::make_shared<Shared>();
  std::thread thread;
  try {
    thread = std::thread([shared, interval] {
      ::pthread_setname_np(::pthread_self(), "kestrova-rss");
      std::unique_lock lock(shared->mutex);
      while (!shared->stop) {
        lock.unlock();
        sample_once(*shared);
        lock.lock();
        shared->wake.wait_for(lock, interval, [&] { return shared->stop; });
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("spawn rss sampler: ") + e.what());
  }
  return RssSampler(std::move(shared), std::move(thread));
}

RssSampler::~RssSampler() {
  if (!thread_.joinable()) return;  // moved from
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_one();
  thread_.join();
}

void RssSampler::set_pid(pid_t pid) { shared_->pid.store(pid, std::memory_order_relaxed); }

void RssSampler::reset_peak() {
  shared_->peak_kib.store(shared_->last_kib.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

uint64_t RssSampler::peak_kib() const { return shared_->peak_kib.load(std::memory_order_relaxed); }

uint64_t RssSampler::last_kib() const { return shared_->last_kib.load(std::memory_order_relaxed); }

uint64_t RssSampler::samples() const { return shared_->samples.load(std::memory_order_relaxed); }

void RssSampler::sample_now() { sample_once(*shared_); }

std::vector<RssReading> RssSampler::timeline() const {
  std::lock_guard lock(shared_->timeline_mutex);
  return shared_->timeline;
}

}  // namespace kestrova
