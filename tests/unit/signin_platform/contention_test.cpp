// Many processes at once against the real Secret Service: sign-outs and record writes under the
// device lock never overlap, the marker only grows and the record is always whole.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/secret/secret_store.h"
#include "shared_signin/lock.h"
#include "shared_signin/marker.h"
#include "shared_signin/record.h"
#include "shared_signin/signout.h"
#include "shared_signin/sso.h"

namespace signin {
namespace {

using namespace std::chrono_literals;

constexpr int WORKERS = 8;
constexpr int CYCLES = 24;

// Counters shared by every process of the run, in one anonymous shared mapping.
struct Shared {
  std::atomic<int> holders;
  std::atomic<int> overlaps;
  std::atomic<int> signouts;
  std::atomic<int> writes;
  std::atomic<int> busy;
  std::atomic<int> store_errors;
  std::atomic<int> marker_drops;
  std::atomic<int> broken_records;
  std::atomic<int> monitor_reads;
  std::atomic<bool> done;
};

// One record write the way the sign-in jobs do it: under the lock, read-modify-write. A sign-out
// running at the same time would delete the record or move the marker under our feet.
void write_cycle(Shared& s, const SigninStore& store, int worker, int cycle) {
  auto lock = acquire_device_lock(store.dir, store.lock_timeout);
  if (!lock) {
    ++s.busy;
    return;
  }
  if (s.holders.fetch_add(1) != 0) ++s.overlaps;
  auto marker_before = read_signed_out_at(store.dir);
  auto record = make_shared_record("worker-" + std::to_string(worker),
                                   "token-" + std::to_string(worker) + "-" + std::to_string(cycle) + "-abcdefghij");
  std::string text = shared_record_to_json(*record);
  if (!vault_write(store.vault, text)) ++s.store_errors;
  std::this_thread::sleep_for(2ms);
  auto back = fw::secret_store_get({store.vault.service, store.vault.account});
  if (!back || !back->has_value() || **back != text) ++s.overlaps;
  if (read_signed_out_at(store.dir) != marker_before) ++s.overlaps;
  ++s.writes;
  s.holders.fetch_sub(1);
}

[[noreturn]] void worker(Shared& s, const std::filesystem::path& dir, int index) {
  for (int cycle = 0; cycle < CYCLES; ++cycle) {
    SigninStore store{vault_ids(), dir, LOCK_TIMEOUT, signin_http_client().value()};
    if (cycle % 2 == index % 2) {
      write_cycle(s, store, index, cycle);
    } else if (auto done = shared_signout(store)) {
      ++s.signouts;
    } else if (done.error().kind == SigninError::Kind::Busy) {
      ++s.busy;
    } else {
      ++s.store_errors;
    }
  }
  std::_Exit(0);
}

// Reads without the lock, as the sign-out watch and the state query do.
[[noreturn]] void monitor(Shared& s, const std::filesystem::path& dir) {
  std::int64_t highest = 0;
  while (!s.done.load()) {
    // 0 is what a reader sees between the writer's truncation and its write.
    if (auto m = read_signed_out_at(dir); m != 0) {
      if (m < highest) ++s.marker_drops;
      highest = std::max(highest, m);
    }
    auto text = fw::secret_store_get({std::string(VAULT_SERVICE), std::string(VAULT_ACCOUNT)});
    if (text && text->has_value() && !parse_shared_record(**text)) ++s.broken_records;
    ++s.monitor_reads;
    std::this_thread::sleep_for(1ms);
  }
  std::_Exit(0);
}

pid_t start(auto body) {
  pid_t pid = ::fork();
  if (pid == 0) body();
  return pid;
}

// The processes are forked before this process has touched the Secret Service, so each opens
// its own bus connection.
TEST(ManyProcesses, SignoutsAndWritesNeverOverlap) {
  auto* s = static_cast<Shared*>(::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(s, MAP_FAILED);
  new (s) Shared{};
  auto dir = std::filesystem::temp_directory_path() / "kdx-contention" / "signin";

  pid_t watcher = start([&] { monitor(*s, dir); });
  std::vector<pid_t> workers;
  for (int i = 0; i < WORKERS; ++i) workers.push_back(start([&, i] { worker(*s, dir, i); }));
  for (pid_t pid : workers) {
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
  }
  s->done = true;
  ::waitpid(watcher, nullptr, 0);

  EXPECT_EQ(s->overlaps.load(), 0);
  EXPECT_EQ(s->marker_drops.load(), 0);
  EXPECT_EQ(s->broken_records.load(), 0);
  EXPECT_EQ(s->store_errors.load(), 0);
  EXPECT_EQ(s->signouts + s->writes + s->busy, WORKERS * CYCLES);
  EXPECT_GT(s->signouts.load(), 0);
  EXPECT_GT(s->writes.load(), 0);
  EXPECT_GT(s->monitor_reads.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
  EXPECT_GE(read_signed_out_at(dir), s->signouts.load());
  std::cout << "signouts " << s->signouts << ", writes " << s->writes << ", busy " << s->busy
            << ", unlocked reads " << s->monitor_reads << "\n";
  ::munmap(s, sizeof(Shared));
}

}  // namespace
}  // namespace signin
