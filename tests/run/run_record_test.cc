// The host as the run record describes it, read from a stand-in /proc.
#include "run/run_record.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/test_dir.h"

namespace kestrova {
namespace {

class ReadHost : public testing::TestDirFixture {};

TEST_F(ReadHost, TakesTheCpuMemoryAndLoadFromProc) {
  // "model" comes before "model name" and is not it.
  std::ofstream(dir_ / "cpuinfo") << "processor\t: 0\nmodel\t\t: 85\nmodel name\t: Intel Xeon  \nflags\t\t: fpu\n";
  std::ofstream(dir_ / "meminfo") << "MemTotal:       16318712 kB\nMemFree:          102400 kB\n";
  std::ofstream(dir_ / "loadavg") << "0.50 1.25 2.00 1/345 6789\n";
  // The directory stands in for /proc, so the values below do not depend on the machine.
  const HostInfo host = read_host(dir_);
  EXPECT_EQ(host.cpu_model, "Intel Xeon");
  // 16318712 kB / 1024 is 15936.2, cut to whole MiB.
  EXPECT_EQ(host.memory_mb, 15936u);
  EXPECT_EQ(host.load_average[0], 0.5);
  EXPECT_EQ(host.load_average[1], 1.25);
  EXPECT_EQ(host.load_average[2], 2.0);
  // None of the files written above holds the kernel text, so only its start can be checked.
  EXPECT_TRUE(host.kernel.starts_with("Linux ")) << host.kernel;
}

TEST_F(ReadHost, WhatProcDoesNotSayIsUnknownOrZero) {
  std::ofstream(dir_ / "cpuinfo") << "processor\t: 0\n";
  std::ofstream(dir_ / "loadavg") << "0.50\n";
  // A missing file or field does not make the read fail. A load average with one figure is dropped
  // whole: the 0.50 is not kept.
  const HostInfo host = read_host(dir_);
  EXPECT_EQ(host.cpu_model, "unknown");
  EXPECT_EQ(host.memory_mb, 0u) << "no meminfo";
  for (double load : host.load_average) EXPECT_EQ(load, 0) << "a load average short of its three figures";
}

}  // namespace
}  // namespace kestrova
