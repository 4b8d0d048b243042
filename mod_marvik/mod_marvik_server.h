#pragma once
// The DVR client module: one per process, built by the servers thread from the
// first DVR servers entry and run on a runner thread of its own.
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "mod_marvik/timings.h"

namespace mod_marvik {

class CMkClientT;

class CModMarvikServer {
 public:
  CModMarvikServer(std::string host, int port, std::string user, std::string password,
                   const CModuleTimings& timings = CModuleTimings());
  virtual ~CModMarvikServer();
  CModMarvikServer(const CModMarvikServer&) = delete;
  CModMarvikServer& operator=(const CModMarvikServer&) = delete;

  // Body of the DVR runner thread: starts the client, then blocks for good on
  // g_ModuleStopEvent without touching the module again.
  void Run();
  // Starts the client thread; a failure is dropped (the module stays unconnected).
  void Start();
  // Stops the client connection and waits for the client thread's end. Waits for a
  // runner that is still starting the client; a runner that comes later starts nothing.
  void Stop();
  // Returns once the runner has started the client (or will never start it), so
  // that the module may be stopped and destroyed after it.
  void WaitUntilRunning();
  // Returns once every camera whose last reference was handed to the system's
  // pool (or kept, the pool refusing it) has been released, also after the module
  // has gone: the HTTP server's teardown destroys the jobs its stopped I/O service
  // never ran, and the cameras they held go to the pool then. Not on an I/O thread
  // or a camera's worker.
  static void WaitForCameraReleases();

  CMkClientT& GetClient() { return *m_client; }
  const std::string& GetHost() const { return m_host; }
  int GetPort() const { return m_port; }
  const std::string& GetUser() const { return m_user; }
  const std::string& GetPassword() const { return m_password; }
  const CModuleTimings& GetTimings() const { return m_timings; }

 private:
  enum class ERunnerState { Waiting, Starting, Running, Stopped };

  std::unique_ptr<CMkClientT> m_client;
  std::string m_host;
  int m_port;
  std::string m_user;
  std::string m_password;
  CModuleTimings m_timings;
  std::mutex m_runnerLock;
  std::condition_variable m_runnerChanged;
  ERunnerState m_runnerState = ERunnerState::Waiting;
};

// Set by the module's constructor, cleared by its destructor.
extern CModMarvikServer* g_ModMarvikServer;
// Unnamed manual-reset event the runner thread blocks on; nothing sets it.
extern HANDLE g_ModuleStopEvent;

}  // namespace mod_marvik
