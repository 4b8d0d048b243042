/*
 * Keeps the one module instance and runs a runner state machine that Run, Stop and
 * WaitUntilRunning share under m_runnerLock. The state goes Waiting, Starting, Running, or
 * Stopped. Run claims the start only from Waiting, starts the client, then parks on the global
 * stop event. Stop waits out a start in progress and marks Stopped, so a later Run starts nothing.
 * The instance pointer is set and cleared under ModuleLock.
 */
#include "mod_marvik/mod_marvik_server.h"

#include <shared_mutex>

#include "mod_marvik/camera_reference.h"
#include "mod_marvik/facade_access.h"
#include "mod_marvik/mk_client.h"

namespace mod_marvik {

CModMarvikServer* g_ModMarvikServer = nullptr;
// Manual-reset and initially unsignalled, created during static initialization, before any module
// exists.
HANDLE g_ModuleStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

namespace {
// Closes the stop event at static destruction; no other code in the module closes it.
struct CStopEventCloser {
  ~CStopEventCloser() {
    if (g_ModuleStopEvent) CloseHandle(g_ModuleStopEvent);
  }
} g_StopEventCloser;
}  // namespace

// A function-local static is built on first use, so the lock exists whenever another file's code
// first asks for it.
support::CSlimLock& ModuleLock() {
  static support::CSlimLock lock;
  return lock;
}

CModMarvikServer::CModMarvikServer(std::string host, int port, std::string user,
                                   std::string password, const CModuleTimings& timings)
    : m_client(new CMkClientT),
      m_host(std::move(host)),
      m_port(port),
      m_user(std::move(user)),
      m_password(std::move(password)),
      m_timings(timings) {
  // Taken exclusively, so publishing waits for every current holder of the lock.
  std::unique_lock<support::CSlimLock> lock(ModuleLock());
  g_ModMarvikServer = this;
}

CModMarvikServer::~CModMarvikServer() {
  {
    // Facade calls in flight end before the pointer goes.
    std::unique_lock<support::CSlimLock> lock(ModuleLock());
    if (g_ModMarvikServer == this) g_ModMarvikServer = nullptr;
  }
  Stop();
  m_client.reset();
  // Wipes the password's bytes in place before the string frees its buffer.
  SecureZeroMemory(&m_password[0], m_password.size());
}

void CModMarvikServer::Run() {
  {
    std::unique_lock<std::mutex> lock(m_runnerLock);
    // Reached when Run is called again, or when Stop came first: nothing is started and the runner
    // only parks.
    if (m_runnerState != ERunnerState::Waiting) {
      lock.unlock();
      WaitForSingleObject(g_ModuleStopEvent, INFINITE);
      return;
    }
    // While Starting, Stop and WaitUntilRunning block until the state leaves it.
    m_runnerState = ERunnerState::Starting;
  }
  Start();
  HANDLE stopEvent = g_ModuleStopEvent;
  ResetEvent(stopEvent);
  {
    std::lock_guard<std::mutex> lock(m_runnerLock);
    if (m_runnerState == ERunnerState::Starting) m_runnerState = ERunnerState::Running;
    // Wakes WaitUntilRunning and any Stop that waited for the start.
    m_runnerChanged.notify_all();
  }
  // From here on the module may be gone: only the global event is touched.
  WaitForSingleObject(stopEvent, INFINITE);
}

void CModMarvikServer::Start() {
  // Every exception is swallowed so Run still leaves Starting; an escaping one would keep Stop and
  // WaitUntilRunning waiting for good.
  try {
    m_client->Start(this);
  } catch (...) {
    // No client thread: the facade answers false.
  }
}

void CModMarvikServer::WaitUntilRunning() {
  std::unique_lock<std::mutex> lock(m_runnerLock);
  // Stopped also ends the wait, so a Stop that came before the runner does not leave the caller
  // blocked.
  m_runnerChanged.wait(lock, [this] {
    return m_runnerState == ERunnerState::Running || m_runnerState == ERunnerState::Stopped;
  });
}

void CModMarvikServer::WaitForCameraReleases() { CCameraReference::WaitForPoolReleases(); }

void CModMarvikServer::Stop() {
  {
    std::unique_lock<std::mutex> lock(m_runnerLock);
    // The client is never stopped while its Start is still running.
    m_runnerChanged.wait(lock, [this] { return m_runnerState != ERunnerState::Starting; });
    m_runnerState = ERunnerState::Stopped;
    m_runnerChanged.notify_all();
  }
  if (m_client) m_client->Stop();
}

}  // namespace mod_marvik
