// Boost.Thread interruption ends a thread that waits on a condition variable.
#include <boost/thread.hpp>
#include <gtest/gtest.h>

TEST(BoostThread, InterruptionEndsAWaitingThread) {
  boost::mutex m;
  boost::condition_variable cv;
  bool interrupted = false;
  boost::thread t([&] {
    try {
      boost::unique_lock<boost::mutex> lock(m);
      for (;;) cv.wait(lock);  // never notified
    } catch (const boost::thread_interrupted&) {
      interrupted = true;
    }
  });
  t.interrupt();
  ASSERT_TRUE(t.try_join_for(boost::chrono::seconds(10)));
  EXPECT_TRUE(interrupted);
}
