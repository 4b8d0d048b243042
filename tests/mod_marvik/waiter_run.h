#pragma once
// Picture waiters on an I/O service of their own, as an HTTP server keeps them.
#include <winsock2.h>  // before windows.h, for Asio

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "mod_marvik/frame_waiters.h"

namespace mmtest {

class CWaiterRun {
 public:
  CWaiterRun();
  ~CWaiterRun();
  CWaiterRun(const CWaiterRun&) = delete;
  CWaiterRun& operator=(const CWaiterRun&) = delete;

  // Registers one waiter of the size for the camera's next picture; its answer
  // lands in *answer (-1 until then), and the stamp of its picture in *stamp.
  // shown as a stream passes it.
  bool Wait(const wchar_t* cameraId, videocodec::EResolutionT size, std::atomic<int>* answer,
            std::vector<unsigned char>* jpeg, mod_marvik::PictureStamp shown = 0,
            std::atomic<mod_marvik::PictureStamp>* stamp = nullptr);
  mod_marvik::CFrameWaiters& Waiters() { return *m_Waiters; }
  boost::asio::io_context& Io() { return m_Io; }

 private:
  boost::asio::io_context m_Io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_Work;
  std::shared_ptr<mod_marvik::CFrameWaiters> m_Waiters;
  std::thread m_Thread;
};

}  // namespace mmtest
