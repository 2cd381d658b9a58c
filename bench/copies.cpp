#include "copies.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "tv_owner.h"

namespace bench {

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Keeps the calling thread on one processor, where there is more than one.
void pinTo(int cpu) {
  if (std::thread::hardware_concurrency() < 2) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace

std::map<std::string, double> measureMemoryCopies(int rounds) {
  std::vector<uint8_t> source(TV_OWNER_FRAME_BYTES, 1), target(TV_OWNER_FRAME_BYTES);
  std::vector<double> hot, crossCore;

  // The writer fills the source on one processor; the reader, on the other, copies it
  // out as soon as it is told, as an owner does after the host's frame copy.
  std::atomic<int> turn{0};  // even: the writer's, odd: the reader's
  std::thread writer([&] {
    pinTo(0);
    for (int i = 0; i < rounds; ++i) {
      while (turn.load(std::memory_order_acquire) != 2 * i) std::this_thread::yield();
      std::memset(source.data(), i & 0xFF, source.size());
      turn.store(2 * i + 1, std::memory_order_release);
    }
  });
  pinTo(1);
  for (int i = 0; i < rounds; ++i) {
    while (turn.load(std::memory_order_acquire) != 2 * i + 1) std::this_thread::yield();
    double t0 = monotonicMs();
    std::memcpy(target.data(), source.data(), source.size());
    crossCore.push_back((monotonicMs() - t0) * 1000.0);
    // The same bytes again, now in this processor's caches.
    t0 = monotonicMs();
    std::memcpy(target.data(), source.data(), source.size());
    hot.push_back((monotonicMs() - t0) * 1000.0);
    turn.store(2 * i + 2, std::memory_order_release);
  }
  writer.join();
  cpu_set_t all;
  CPU_ZERO(&all);
  for (unsigned c = 0; c < std::thread::hardware_concurrency(); ++c) CPU_SET(c, &all);
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
  return {{"hot_us_p50", median(hot)}, {"cross_core_us_p50", median(crossCore)}};
}

}  // namespace bench
