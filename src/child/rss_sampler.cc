#include "child/process.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "child/rss_sampler.h"
#include "util/decimal.h"
#include "util/os_error.h"
#include "util/quote.h"

namespace kestrova {
namespace {

// The resident size `ps` gives for `pid`, if it reads as a live process: one
// that has exited reads 0 until it is reaped.
std::optional<uint64_t> read_rss(int64_t pid) {
  const std::string argv[] = {"ps", "-o", "rss=", "-p", std::to_string(pid)};
  auto result = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kNull});
  if (!result || !result->status.success()) return std::nullopt;
  auto kib = parse_rss(result->output);
  if (!kib || *kib == 0) return std::nullopt;
  return kib;
}

// Takes one reading and keeps it, unless it is no reading of the node: a
// reading that ends after `set_pid` named another process read the one that
// went. A reading that opens a peak window is its peak; without one the
// window opens at 0, as the process it would read is gone.
std::optional<uint64_t> sample_once(RssSampler::Shared& shared, bool opens_window = false) {
  std::lock_guard reading(shared.reading);
  int64_t pid;
  {
    std::lock_guard lock(shared.mutex);
    pid = shared.pid;
  }
  std::optional<uint64_t> kib = pid > 0 ? read_rss(pid) : std::nullopt;
  std::lock_guard lock(shared.mutex);
  if (opens_window) shared.peak_kib = 0;
  if (!kib || shared.pid != pid) return std::nullopt;
  shared.timeline.push_back({std::chrono::steady_clock::now(), *kib});
  shared.last_kib = *kib;
  shared.last_pid = pid;
  shared.peak_kib = std::max(shared.peak_kib, *kib);
  ++shared.samples;
  return kib;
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
        // The predicate is checked before sleeping, so a stop set while a sample was being taken
        // is not missed.
        shared->wake.wait_for(lock, interval, [&] { return shared->stop; });
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(os_error("spawn rss sampler", e.code()));
  }
  return RssSampler(std::move(shared), std::move(thread));
}

RssSampler::~RssSampler() {
  if (!thread_.joinable()) return;  // moved from
  {
    // Set under the mutex, so the change cannot fall between the thread's check of the flag and
    // its sleep.
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_one();
  thread_.join();
}

void RssSampler::set_pid(pid_t pid) {
  std::lock_guard lock(shared_->mutex);
  shared_->pid = pid;
}

std::optional<uint64_t> RssSampler::open_window() { return sample_once(*shared_, true); }

uint64_t RssSampler::peak_kib() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->peak_kib;
}

uint64_t RssSampler::last_kib() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->last_kib;
}

std::optional<uint64_t> RssSampler::last_kib_of_current() const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->samples == 0 || shared_->last_pid != shared_->pid) return std::nullopt;
  return shared_->last_kib;
}

uint64_t RssSampler::samples() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->samples;
}

std::optional<uint64_t> RssSampler::sample_now() { return sample_once(*shared_); }

std::vector<RssReading> RssSampler::timeline() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->timeline;
}

}  // namespace kestrova
