#pragma once
// A DVR module that the tests steer: the facade's four answers come from here.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mod_marvik/facade.h"

struct CFakeDvrModule {
  std::mutex mutex;
  bool connected = true;
  std::map<std::string, std::string> passwords;  // DVR accounts
  std::map<std::string, DeviceList> cameras;     // per user; missing: the facade answers false
  std::map<std::wstring, bool> muted;            // cameras that send nothing
  std::map<std::wstring, bool> broken;           // listed, but the module cannot start them
  // Cameras that go while a request registers its wait, and answer the waiter on
  // the request's own thread as they go (as a module's camera does whose last
  // reference the request holds): with no picture, or with the JPEG given.
  std::map<std::wstring, mod_marvik::JpegPtr> goneUnderRequest;
  std::chrono::milliseconds pictureWait{300};    // stands for the module's 10 s
  std::chrono::milliseconds frameInterval{10};   // the camera's pace
  std::vector<std::pair<std::wstring, videocodec::EResolutionT>> frameCalls;
  int picturesSent = 0;
  // Waiters for a picture, served by the camera pacer every frameInterval.
  std::vector<std::pair<std::wstring, mod_marvik::FrameWaiterPtr>> waiters;

  // The picture number n of a camera: a JPEG-shaped byte run whose size changes.
  static std::vector<unsigned char> Picture(int n);
  void Reset();
};

CFakeDvrModule& FakeDvr();
