// The memory figures the benchmarks report: the process's resident size now and at
// its peak, and a way to let the peak start again before a measured step.
#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

namespace quarn::bench {

// A kB figure of /proc/self/status ("VmRSS", "VmHWM"), in MiB; 0 when it is not there.
inline double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

// Gives freed heap back to the system (so a growth counts only memory a step takes
// anew), then lets the peak resident figure ("VmHWM") start again from the present one.
inline void reset_peak_memory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The process's peak resident size since it started, in MiB.
inline double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace quarn::bench
