/*
 * Test support that runs the Marvik module against the substitute SDK in this process. A global
 * environment enters the multithreaded apartment, changes the timed-event period and registers the
 * SDK's class objects once for the whole run. Each CModuleRun writes its scenario text to a temp
 * file, points DVRSIM_SCENARIO at it, then builds and starts the module. Its accessors poll the
 * module's client until a controller is published, then read cameras, the SDK's sim-control
 * interface and per-device counters through that controller.
 */
#include "tests/mod_marvik/sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "dvrsim/class_factory.h"
#include "support/timed_event_daemon.h"
#include "mod_marvik/mk_client.h"

namespace mmtest {
namespace {

// The SDK's classes are registered once, from this multithreaded apartment,
// for the whole test run.
class CSdkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // ASSERT returns from SetUp on failure, so the timing change and the registration below are
    // skipped if the apartment cannot be entered.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The connection report comes this long after the servers were connected.
    ATL::CTimedEventTiming timing = ATL::CTimedEventDaemon::GetTiming();
    // Only the period changes; the other fields read by GetTiming are written back as they were.
    timing.period = 300;
    ATL::CTimedEventDaemon::SetTiming(timing);
    ASSERT_EQ(dvrsim::RegisterClassObjects(), S_OK);
  }
  void TearDown() override {
    // Reverse of SetUp's order: class objects are revoked before the apartment is left.
    dvrsim::RevokeClassObjects();
    CoUninitialize();
  }
};
// Registered during static initialization, so gtest runs SetUp before any test in the binary and
// owns the environment object.
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CSdkEnvironment);

// GetTempFileNameW with 0 as its unique value creates the file empty, so if _wfopen fails, the
// returned path still names an existing, empty scenario.
std::wstring WriteScenario(const std::string& text) {
  wchar_t folder[MAX_PATH], path[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, L"scn", 0, path);
  FILE* file = _wfopen(path, L"wb");
  if (file) {
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
  }
  return path;
}

}  // namespace

mod_marvik::CModuleTimings ShortTimings() {
  mod_marvik::CModuleTimings timings;
  timings.PictureWaitMs = 1500;
  timings.WorkerPollMs = 50;
  timings.QuietSeconds = 1;
  timings.IdleSeconds = 1;
  return timings;
}

// The condition is checked before the deadline, so a condition already true returns true even with
// ms 0; with ms 30 it is tried about four times, 10 ms apart.
bool WaitUntil(const std::function<bool()>& cond, DWORD ms) {
  ULONGLONG deadline = GetTickCount64() + ms;
  for (;;) {
    if (cond()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
}

CModuleRun::CModuleRun(const std::string& scenario, const std::string& host, int port,
                       const std::string& user, const std::string& password,
                       const mod_marvik::CModuleTimings& timings,
                       const std::function<void(mod_marvik::CModMarvikServer&)>& beforeStart)
    : m_scenarioPath(WriteScenario(scenario)) {
  // The SDK's root reads its world when it is made, on the client thread.
  _wputenv_s(L"DVRSIM_SCENARIO", m_scenarioPath.c_str());
  m_module.reset(new mod_marvik::CModMarvikServer(host, port, user, password, timings));
  // This lets a test adjust the constructed module before Start runs.
  if (beforeStart) beforeStart(*m_module);
  m_module->Start();
}

// The module goes first, the cached control pointer from the SDK root is released after it, and
// the scenario file is deleted last.
CModuleRun::~CModuleRun() {
  Destroy();
  m_control.Release();
  DeleteFileW(m_scenarioPath.c_str());
}

void CModuleRun::Destroy() { m_module.reset(); }

// Returns null at once after Destroy; otherwise polls the client for the default 10 s and returns
// null if no controller appears.
mod_marvik::CDVRMarvikControllerPtr CModuleRun::Controller() {
  mod_marvik::CDVRMarvikControllerPtr controller;
  if (!m_module) return controller;
  WaitUntil([&] {
    controller = m_module->GetClient().GetController();
    return controller != nullptr;
  });
  return controller;
}

size_t CModuleRun::CameraCount() {
  mod_marvik::CDVRMarvikControllerPtr controller = Controller();
  // 0 both when no controller was published and when it has no cameras.
  return controller ? controller->GetCameras().size() : 0;
}

// Each poll calls CameraCount, which can itself wait up to 10 s for a controller, so one wait may
// run past ms.
bool CModuleRun::WaitForCameras(size_t count, DWORD ms) {
  return WaitUntil([&] { return CameraCount() == count; }, ms);
}

std::vector<std::wstring> CModuleRun::CameraIds() {
  std::vector<std::wstring> ids;
  if (mod_marvik::CDVRMarvikControllerPtr controller = Controller())
    for (const mod_marvik::CDVRMediaDevicePtr& camera : controller->GetCameras())
      ids.push_back(camera->GetId());
  return ids;
}

// Cached after the first successful QueryInterface and kept across Destroy, so Counters still
// reads the SDK's world once the module is gone.
ATL::CComPtr<IDVRMarvikSimControl> CModuleRun::Control() {
  if (!m_control && m_module) {
    mod_marvik::CDVRMarvikControllerPtr controller = Controller();
    if (controller) {
      ATL::CComPtr<IDVRMarvikRoot> root = controller->GetRoot();
      if (root)
        root->QueryInterface(__uuidof(IDVRMarvikSimControl), reinterpret_cast<void**>(&m_control));
    }
  }
  return m_control;
}

// All three counters stay 0 when no control interface is available; the HRESULT of GetCounters is
// not checked.
CSimCounters CModuleRun::Counters(const std::wstring& deviceId) {
  CSimCounters counters;
  if (ATL::CComPtr<IDVRMarvikSimControl> control = Control())
    control->GetCounters(ATL::CComBSTR(deviceId.c_str()), &counters.StartLive, &counters.StopLive,
                         &counters.Delivered);
  return counters;
}

}  // namespace mmtest
