// The set of picture waiters without a camera.
#include <winsock2.h>  // before windows.h, for Asio

#include <gtest/gtest.h>

#include "mod_marvik/frame_waiters.h"

namespace {

// A waiter made but never registered (its registration threw, or the set was
// closed) leaves the registered ones as they were when it goes.
TEST(FrameWaiters, AWaiterNeverRegisteredLeavesTheOthersAlone) {
  boost::asio::io_context io;
  auto waiters = std::make_shared<mod_marvik::CFrameWaiters>(io);
  auto strand = boost::asio::make_strand(io);
  mod_marvik::FrameWaiterPtr registered =
      waiters->Add(videocodec::EResolutionT(1), std::chrono::milliseconds(60000), strand,
                   [](bool, const mod_marvik::JpegPtr&, mod_marvik::PictureStamp) {});
  ASSERT_TRUE(registered);
  {
    mod_marvik::CFrameWaiter unregistered(waiters, videocodec::EResolutionT(0));
    EXPECT_TRUE(unregistered.IsDone());
  }
  EXPECT_EQ(1u, waiters->PendingCount());
  EXPECT_FALSE(registered->IsDone());
  waiters->Close();
  EXPECT_EQ(0u, waiters->PendingCount());
}

}  // namespace
