// A second process with an application object of its own: starts it on the
// configuration given, reports what it found, stops it.
//   application_helper CONFIG
// prints "owner=PID" (the process id in the running-instance header it holds),
// then "event=TEXT" for each event-log line written within the wait, then "end".
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "atl/com_ptr.h"
#include "configuration/log_capture.h"
#include "shell/application.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CLogCapture capture;
    ATL::CComPtr<IClassFactory> factory;
    ATL::CComPtr<IApplication> application;
    if (FAILED(CApplication::CreateClassObject(IID_IClassFactory,
                                               reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateInstance(nullptr, IID_IApplication,
                                       reinterpret_cast<void**>(&application))))
      return 3;
    g_pApplication->SetMainThreadId(::GetCurrentThreadId());
    g_pApplication->SetConfigPath(argv[1]);
    StartApplication();

    const auto* header = g_pApplication->RunningInstance().Header();
    std::printf("owner=%lu\n", header ? header->processId : 0);
    // The servers thread reports its failure soon; allow a slow machine.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (capture.Events().empty() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const std::string& event : capture.Events()) std::printf("event=%s\n", event.c_str());
    std::printf("end\n");
    std::fflush(stdout);
    StopApplication();
  }
  ::CoUninitialize();
  return 0;
}
