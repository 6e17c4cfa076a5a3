// Producers, samples, redrives and closes at once: nothing may be used after
// it is destroyed, and every open request gets destroyed exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "toy_table.h"
#include "ygw_test.h"

namespace {

// Three producers push events while four users each open, sample, redrive, poll and close 25
// requests.
TEST(Concurrency, EventsSamplesRedrivesAndClosesTogether) {
  YGW_TestReset();
  toyProbe().reset();
  ASSERT_EQ(0u, toy_toytab_register());
  {
    std::lock_guard<std::mutex> g(toyProbe().mu);
    // Two sample rows with counts 1 and 2, so every sample must return exactly 2 rows, with or
    // without the count GE 1 filter added on odd iterations.
    toyProbe().sampleRows = {makeToyRow("n", "s", 1, 0), makeToyRow("n", "t", 2, 0)};
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; p++) {
    producers.emplace_back([&stop, p] {
      ToyRow rows[2] = {makeToyRow("n", "e", p, 0), makeToyRow("n", "f", p, 1)};
      while (!stop) {
        toy_toytab_manager::EventArrived(reinterpret_cast<char*>(rows), 2);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  std::vector<std::thread> users;
  std::atomic<int> failures{0};
  for (int u = 0; u < 4; u++) {
    users.emplace_back([&failures] {
      for (int i = 0; i < 25; i++) {
        YGW_OpenParams params;
        params.table = "TOYTAB";
        if (i % 2) params.where = {{"count", "GE", "1"}};
        unsigned long h = 0;
        std::string err;
        if (YGW_Open(params, &h, &err) != 0) {
          failures++;
          continue;
        }
        std::vector<std::string> rows;
        if (YGW_Sample(h, &rows, &err, 10000) != 0 || rows.size() != 2) failures++;
        // Each request obtained through UseHandle is given back with Drop.
        if (qyogx* req = qyogx::UseHandle(h)) {
          req->RedriveSample();
          req->RedriveSample();
          req->Drop();
        }
        // The events result is not checked; the call only has to run alongside the producers.
        YGW_Events(h, &rows, &err, 1);
        if (YGW_Close(h, &err, 10000) != 0) failures++;
        // Redrive of a closed request does nothing.
        if (qyogx::UseHandle(h) != nullptr) failures++;
      }
    });
  }
  for (auto& t : users) t.join();
  // Producers stop only after all users are joined, so events keep arriving through every close.
  stop = true;
  for (auto& t : producers) t.join();
  EXPECT_EQ(0, failures.load());
  // The probe counts are compared after the reset, when no request may remain.
  YGW_TestReset();
  std::lock_guard<std::mutex> g(toyProbe().mu);
  EXPECT_EQ(toyProbe().constructed, toyProbe().destroyed);
  EXPECT_FALSE(toyProbe().lockHeldDuringCall);
}

}  // namespace
