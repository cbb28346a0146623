#include "run/measure.h"

#include <algorithm>

#include "child/node_usage.h"
#include "format/keys.h"

namespace kestrova {

PhaseClock::PhaseClock(RssSampler& sampler, pid_t node, std::filesystem::path proc)
    : sampler_(sampler), proc_(std::move(proc)), node_(node) {
  // The exact mark first: every reading of the window then comes after it,
  // so the sampled peak cannot exceed the exact one.
  if (auto reset = reset_peak_rss(node, proc_)) {
    peak_reset_ = true;
  } else {
    lose_peak("cannot reset the peak mark: " + reset.error());
  }
  samples_before_window_ = sampler_.samples();
  sampler_.open_window();
  if (auto cpu = cpu_seconds(node, proc_)) {
    cpu_base_ = *cpu;
  } else {
    cpu_missing_ = cpu.error();
  }
  start_ = std::chrono::steady_clock::now();
}

void PhaseClock::lose_peak(std::string why) {
  peak_reset_ = false;
  if (peak_missing_.empty()) peak_missing_ = std::move(why);
}

void PhaseClock::before_stop() {
  if (!peak_reset_ || !node_) return;
  if (auto kib = peak_rss_kib(*node_, proc_)) {
    carried_peak_kib_ = std::max(carried_peak_kib_, *kib);
  } else {
    lose_peak(kib.error());
  }
}

void PhaseClock::relaunched(const ExitStatus& ended, pid_t next) {
  // The new process's peak mark starts with it, so it needs no reset.
  if (cpu_base_) *cpu_base_ -= ended.cpu_seconds;
  node_ = next;
}

void PhaseClock::no_node(std::string why) {
  node_.reset();
  lose_peak(why);
  if (cpu_base_) cpu_missing_ = std::move(why);
  cpu_base_.reset();
}

void PhaseClock::read_end_now() {
  end_kib_ = sampler_.sample_now();
  if (end_kib_) return;
  const bool read_in_window = sampler_.samples() > samples_before_window_;
  end_kib_ = read_in_window ? sampler_.last_kib_of_current().value_or(0) : 0;
}

Phase PhaseClock::finish(Phase phase) {
  const auto end = std::chrono::steady_clock::now();
  // The end is the node as the phase ends, not the thread's last reading,
  // which can be half a second old.
  if (!end_kib_) read_end_now();
  phase.peak_rss_mb = static_cast<double>(sampler_.peak_kib()) / 1024.0;
  phase.end_rss_mb = static_cast<double>(*end_kib_) / 1024.0;
  phase.duration_s = std::chrono::duration<double>(end - start_).count();

  PhaseDetail& detail = phase.detail;
  detail.started = start_;
  detail.ended = end;
  if (cpu_base_ && node_) {
    if (auto cpu = cpu_seconds(*node_, proc_)) {
      detail.node_cpu_s = std::max(*cpu - *cpu_base_, 0.0);
    } else {
      cpu_missing_ = cpu.error();
    }
  }
  if (peak_reset_ && node_) {
    if (auto kib = peak_rss_kib(*node_, proc_)) {
      detail.hwm_mb = static_cast<double>(std::max(carried_peak_kib_, *kib)) / 1024.0;
    } else {
      lose_peak(kib.error());
    }
  }
  if (!detail.node_cpu_s) detail.missing.emplace_back(format::kNodeCpu.key, cpu_missing_);
  if (!detail.hwm_mb) detail.missing.emplace_back(format::kHwm.key, peak_missing_);
  return phase;
}

}  // namespace kestrova
