/*
 * Two threads drive a Handoff with room for one chunk, so the tests cover both waits and both ways
 * of ending it.
 */
#include "handoff.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/blocked_thread.h"

namespace hollyfern {
namespace {

TEST(Handoff, EveryItemArrivesOnceAndInOrderThenTheEnd) {
  // Room for one chunk only, so the producer waits for the consumer again and again.
  Handoff<int> handoff(1);
  std::thread producer([&] {
    int next = 0;
    for (int size = 0; size < 200; ++size) {
      // For sizes divisible by 7 the chunk stays empty, and `pop` must still hand it over rather
      // than end the loop.
      std::vector<int> chunk;
      for (int i = 0; i < size % 7; ++i)
        chunk.push_back(next++);
      ASSERT_TRUE(handoff.push(std::move(chunk)));
    }
    handoff.finish();
  });
  std::vector<int> taken;
  while (auto chunk = handoff.pop())
    taken.insert(taken.end(), chunk->begin(), chunk->end());
  producer.join();
  // Sizes 0 to 195 are 28 rounds of 0+1+...+6 = 21, and the last four add 0+1+2+3: 588 + 6 = 594.
  ASSERT_EQ(taken.size(), 594u);
  for (int i = 0; i < static_cast<int>(taken.size()); ++i)
    ASSERT_EQ(taken[i], i);
  EXPECT_FALSE(handoff.pop()) << "after the end, nothing more";
}

TEST(Handoff, ClosingReleasesAProducerWaitingForRoomAndRefusesWhatFollows) {
  Handoff<int> handoff(1);
  ASSERT_TRUE(handoff.push({1}));
  testing::BlockedThread waiting;
  bool pushed = true;
  std::thread producer([&] {
    waiting.arrive();
    pushed = handoff.push({2});
  });
  waiting.wait_until_blocked();
  handoff.close();
  producer.join();
  EXPECT_FALSE(pushed);
  EXPECT_FALSE(handoff.push({3}));
  // `pop` waits on `finished_`, not on `closed_`, so without this call it would block forever.
  handoff.finish();
  EXPECT_FALSE(handoff.pop()) << "what waited was dropped with the close";
}

}  // namespace
}  // namespace hollyfern
