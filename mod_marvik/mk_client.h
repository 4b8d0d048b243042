#pragma once
// The module's connection: a client thread that creates the SDK's root object,
// logs in and runs the controller until it is told to stop.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "atl/bstr.h"
#include "atl/com_ptr.h"
#include "atl/hresult.h"
#include "atl/variant.h"
#include "dvrsim/dvrmarvik.h"
#include "mod_marvik/dvr_marvik_controller.h"
#include "mod_marvik/frame_waiter_types.h"
#include "mod_marvik/integration_account.h"
#include "support/slim_lock.h"
#include "support/thread.h"
#include "videocodec/resolution.h"

namespace mod_marvik {

class CModMarvikServer;

// How the client logs in to its server: the connection text given to AddServer
// and the setter calls that follow it.
struct CConnectionPlan {
  std::wstring ConnectionText;
  std::wstring Address;
  bool SetUser = false;  // SetUserName and SetPassword follow
  std::wstring User;
  std::wstring Password;
};

// Narrow configuration texts to the plan; a local host with no user takes the
// integration account, when there is one.
CConnectionPlan MakeConnectionPlan(const std::string& host, int port, const std::string& user,
                                   const std::string& password,
                                   const CIntegrationAccountSource& integration);

// Narrow text in the ANSI code page to wide.
std::wstring AnsiToWide(const std::string& text);
// A request's text (UTF-8, as browsers send it) to wide; false for bytes that are
// not UTF-8, which no replacement character may stand for.
bool Utf8ToWide(const std::string& text, std::wstring& wide);

// One camera as the rights check sees it.
struct CCameraRecord {
  std::wstring Name;
  std::wstring Id;
  ATL::CComPtr<IUnknown> Device;  // the SDK device
  bool Listed = false;
};

// Reads a rights answer to a question of questionCount elements; raises
// 0xA76500A5, 0xA76500A6 or 0xA76500A8 for a wrong shape.
bool ReadRightsAnswer(const VARIANT& answer, LONG questionCount);

// Asks the rights question for each camera in order and marks the ones the user
// may see; a failure leaves that camera out and the others are still asked.
void MarkAuthorizedCameras(const std::function<ATL::CComPtr<IDVRMarvikRights>()>& getRights,
                           const std::wstring& user, std::vector<CCameraRecord>& cameras);

class CMkClientT {
 public:
  typedef ATL::CThreadT<CMkClientT> CClientThread;

  CMkClientT();
  ~CMkClientT();
  CMkClientT(const CMkClientT&) = delete;
  CMkClientT& operator=(const CMkClientT&) = delete;

  // Returns once the client thread runs; raises when it cannot be started.
  void Start(CModMarvikServer* owner);
  // Stops the client thread and waits for its end; a second call does nothing.
  void Stop();

  // May block up to the picture wait (10 s). *arrival, when asked for, receives
  // the served sample's delivery time in performance-counter ticks.
  bool GetFrame(const std::wstring& cameraId, videocodec::EResolutionT resolution, int& width,
                int& height, std::vector<unsigned char>& body, LONGLONG* arrival = nullptr);
  // Registers a waiter for the camera's next picture (starting the camera when
  // needed) and returns at once; false when no picture can come. Raises what
  // the camera's start raises. With shown, a stream's next part: the picture
  // after that one (CDVRMediaDevice::SinceShown).
  bool WaitForFrame(const std::wstring& cameraId, const FrameWaiterFactory& makeWaiter,
                    PictureStamp shown = 0);
  // True when the controller knows a camera; cameras the user may see are marked.
  bool GetDevices(const std::wstring& user, std::vector<CCameraRecord>& cameras);
  bool Authenticate(const std::wstring& user, const std::wstring& password);

  CDVRMarvikControllerPtr GetController();
  // Replaces the source of the integration account (tests).
  void SetIntegrationSource(const CIntegrationAccountSource& source) { m_integration = source; }
  // Runs in WaitForFrame just before the waiter is added to its camera (tests
  // widen that window with it); set before any request.
  void SetRegistrationHook(std::function<void(CDVRMediaDevice& camera)> hook) {
    m_registrationHook = std::move(hook);
  }

  DWORD ThreadMain(CClientThread* thread, HANDLE* startedEvent, HANDLE* stopEvent);

 private:
  CModMarvikServer* m_owner = nullptr;
  support::CSlimLock m_controllerLock;  // publishes the controller reference
  CDVRMarvikControllerPtr m_controller;
  std::mutex m_threadLock;
  ATL::CComPtr<CClientThread> m_thread;
  std::mutex m_clientLock;  // one rights call at a time
  CIntegrationAccountSource m_integration;
  std::function<void(CDVRMediaDevice& camera)> m_registrationHook;
};

}  // namespace mod_marvik
