// Several processes finding the same stale lock file at once: only one may end up holding it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "shared_signin/lock.h"
#include "../temp_dir.h"

namespace signin {
namespace {

using namespace std::chrono_literals;

struct Holders {
  std::atomic<int> ready;
  std::atomic<bool> go;
  std::atomic<int> holding;
  std::atomic<int> overlaps;
  std::atomic<int> winners;
};

void plant_stale(const std::filesystem::path& path) {
  std::ofstream(path) << "1\n";
  timespec old{};
  clock_gettime(CLOCK_REALTIME, &old);
  old.tv_sec -= 60;
  timespec times[2] = {old, old};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(DeviceLockTakeOver, OnlyOneOfManyTakesOverAStaleLock) {
  constexpr int processes = 8;
  constexpr int rounds = 30;
  auto* h = static_cast<Holders*>(::mmap(nullptr, sizeof(Holders), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(h, MAP_FAILED);
  for (int round = 0; round < rounds; ++round) {
    testing::TempDir tmp;
    new (h) Holders{};
    plant_stale(tmp.path() / "device.lock");
    for (int p = 0; p < processes; ++p) {
      if (::fork() != 0) continue;
      ++h->ready;
      while (!h->go.load()) {}
      // Each holder keeps the lock long enough for a wrongly admitted second one to be seen.
      if (auto lock = acquire_device_lock(tmp.path(), 0ms)) {
        ++h->winners;
        if (h->holding.fetch_add(1) != 0) ++h->overlaps;
        std::this_thread::sleep_for(50ms);
        h->holding.fetch_sub(1);
      }
      std::_Exit(0);
    }
    while (h->ready.load() < processes) {}
    h->go = true;
    for (int p = 0; p < processes; ++p) ::wait(nullptr);
    ASSERT_EQ(h->overlaps.load(), 0) << "round " << round << ": " << h->winners << " winners";
    ASSERT_GE(h->winners.load(), 1);
  }
  ::munmap(h, sizeof(Holders));
}

}  // namespace
}  // namespace signin
