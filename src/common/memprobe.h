/*
 * Prints the process's peak and current resident memory to stderr under the caller's label, only
 * when QPROBE is set.
 */
#pragma once
#include <cstdio>
#include <cstring>
#include <cstdlib>
inline void memprobe(const char* where) {
  if (!std::getenv("QPROBE")) return;
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long hwm = 0, rss = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (!std::strncmp(line, "VmHWM:", 6)) hwm = std::atol(line + 6);
    if (!std::strncmp(line, "VmRSS:", 6)) rss = std::atol(line + 6);
  }
  std::fclose(f);
  /* The kernel reports kB, so 2048 prints as 2.0. */
  std::fprintf(stderr, "[probe] %-28s hwm %7.1f rss %7.1f MB\n", where, hwm / 1024.0, rss / 1024.0);
}
