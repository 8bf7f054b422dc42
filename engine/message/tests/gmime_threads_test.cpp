// GMime is set up once however many threads reach it first: this program starts with GMime
// untouched and lets several threads parse at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/message/gmime_support.h"
#include "engine/message/header_address.h"
#include "engine/message/header_params.h"

namespace drelm::engine::message {
namespace {

TEST(GMimeSetUp, ThreadsThatStartTogetherAllGetCorrectResults) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        wrong += GetContentTypeBoundary("multipart/mixed; boundary=\"x y\"", false) != "x y";
        wrong += ParseAddressList("\"A, B\" <a@example.com>, c@example.com", false).size() != 2;
        wrong += DecodeHeaderText("=?iso-8859-1?q?caf=E9?=") != "caf\xC3\xA9";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace drelm::engine::message
