#pragma once
// Runs the module against the substitute DVR SDK, registered in this process, in
// a world described by a scenario text.
#include <functional>
#include <memory>
#include <string>

#include "dvrsim/dvrmarvik.h"
#include "mod_marvik/dvr_marvik_controller.h"
#include "mod_marvik/mod_marvik_server.h"

namespace mmtest {

// Short delays so that the idle and wait rules show within a test.
mod_marvik::CModuleTimings ShortTimings();

// Polls cond every 10 ms for up to ms; true once it holds.
bool WaitUntil(const std::function<bool()>& cond, DWORD ms = 10000);

struct CSimCounters {
  LONG StartLive = 0, StopLive = 0, Delivered = 0;
};

class CModuleRun {
 public:
  CModuleRun(const std::string& scenario, const std::string& host, int port,
             const std::string& user, const std::string& password,
             const mod_marvik::CModuleTimings& timings = ShortTimings(),
             const std::function<void(mod_marvik::CModMarvikServer&)>& beforeStart = nullptr);
  ~CModuleRun();
  CModuleRun(const CModuleRun&) = delete;
  CModuleRun& operator=(const CModuleRun&) = delete;

  mod_marvik::CModMarvikServer& Module() { return *m_module; }
  // Destroys the module now; the SDK's world stays for its counters.
  void Destroy();
  // The published controller; waits for it up to 10 s.
  mod_marvik::CDVRMarvikControllerPtr Controller();
  size_t CameraCount();
  bool WaitForCameras(size_t count, DWORD ms = 10000);
  std::vector<std::wstring> CameraIds();
  ATL::CComPtr<IDVRMarvikSimControl> Control();
  CSimCounters Counters(const std::wstring& deviceId);

 private:
  std::wstring m_scenarioPath;
  std::unique_ptr<mod_marvik::CModMarvikServer> m_module;
  ATL::CComPtr<IDVRMarvikSimControl> m_control;
};

}  // namespace mmtest
