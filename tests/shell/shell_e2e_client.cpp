// The end-to-end test's hands inside Wine: the service manager through the
// Win32 API, and a COM client of Mirovane.Application that listens for its
// events. "shell_e2e_client COMMAND ARGS..."; prints what it saw, exit 0 on success.
//
//   service-config NAME          type, start, error control, path, display name,
//                                dependencies and description
//   service-start NAME           start, wait for running
//   service-stop NAME            stop, wait for stopped; prints the exit codes
//   service-start-stop NAME      start and stop at once, wait for stopped
//   service-exists NAME          exit 0 when installed, 1 when not
//   service-hold NAME FILE       keep a handle to the service open until FILE exists
//   service-install NAME COMMAND a service of that name that runs COMMAND (demand start)
//   com-stopping PORT            start the server through COM, listen, Terminate;
//                                the page must answer while Stopping is delivered
//   com-terminate                Terminate on the running object; prints its HRESULT
//   quit-process EXE             WM_QUIT to every thread of the processes of that name
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mirovane_idl.h"
#include "tests/common/process_start.h"

namespace {

struct ServiceHandle {
  SC_HANDLE handle = nullptr;
  explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
  ~ServiceHandle() {
    if (handle) ::CloseServiceHandle(handle);
  }
  explicit operator bool() const { return handle != nullptr; }
};

DWORD State(SC_HANDLE service, SERVICE_STATUS* out = nullptr) {
  SERVICE_STATUS status{};
  if (!::QueryServiceStatus(service, &status)) return 0;
  if (out) *out = status;
  return status.dwCurrentState;
}

bool WaitForState(SC_HANDLE service, DWORD wanted, DWORD limitMs, SERVICE_STATUS* last) {
  const ULONGLONG end = ::GetTickCount64() + limitMs;
  while (State(service, last) != wanted) {
    if (::GetTickCount64() > end) return false;
    ::Sleep(100);
  }
  return true;
}

int ServiceConfig(const wchar_t* name) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ServiceHandle service(::OpenServiceW(manager.handle, name, SERVICE_QUERY_CONFIG));
  if (!service) return 1;
  DWORD needed = 0;
  ::QueryServiceConfigW(service.handle, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service.handle, config, needed, &needed)) return 1;
  std::printf("type=%lu\nstart=%lu\nerror=%lu\npath=%ls\ndisplay=%ls\naccount=%ls\n",
              config->dwServiceType, config->dwStartType, config->dwErrorControl,
              config->lpBinaryPathName, config->lpDisplayName, config->lpServiceStartName);
  ::QueryServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
  std::vector<BYTE> described(needed);
  if (::QueryServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, described.data(), needed,
                             &needed)) {
    const auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(described.data());
    std::printf("description=%ls\n", d->lpDescription ? d->lpDescription : L"");
  }
  // The manager keeps the dependency list in the service's key.
  HKEY key = nullptr;
  const std::wstring path = std::wstring(L"System\\CurrentControlSet\\Services\\") + name;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    wchar_t list[128] = {};
    DWORD size = sizeof(list) - sizeof(wchar_t) * 2;
    if (::RegQueryValueExW(key, L"DependOnService", nullptr, nullptr, reinterpret_cast<BYTE*>(list),
                           &size) == ERROR_SUCCESS) {
      std::printf("dependencies=");
      for (const wchar_t* p = list; *p; p += wcslen(p) + 1) std::printf("%ls;", p);
      std::printf("\n");
    }
    ::RegCloseKey(key);
  }
  return 0;
}

int ServiceControl(const wchar_t* name, bool start, bool stop) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ServiceHandle service(
      ::OpenServiceW(manager.handle, name, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) {
    std::printf("open failed %lu\n", ::GetLastError());
    return 1;
  }
  SERVICE_STATUS status{};
  if (start) {
    if (!::StartServiceW(service.handle, 0, nullptr)) {
      std::printf("start failed: %s\n", testing_process::DescribeError(::GetLastError()).c_str());
      return 1;
    }
    if (!stop) {
      const bool running = WaitForState(service.handle, SERVICE_RUNNING, 60000, &status);
      std::printf("state=%lu\n", status.dwCurrentState);
      return running ? 0 : 1;
    }
  }
  if (stop) {
    // Right after a start the service may not take controls yet: retry briefly.
    const ULONGLONG end = ::GetTickCount64() + 30000;
    while (!::ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_SERVICE_NOT_ACTIVE) break;
      if (::GetTickCount64() > end) {
        std::printf("stop failed %lu\n", error);
        return 1;
      }
      ::Sleep(50);
    }
    const bool stopped = WaitForState(service.handle, SERVICE_STOPPED, 60000, &status);
    std::printf("state=%lu\nexit=%lu\nspecific=%lu\n", status.dwCurrentState,
                status.dwWin32ExitCode, status.dwServiceSpecificExitCode);
    return stopped ? 0 : 1;
  }
  return 0;
}

// A service of the program's name that is another program (test_service.exe).
int ServiceInstall(const wchar_t* name, const wchar_t* commandLine) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  ServiceHandle service(::CreateServiceW(manager.handle, name, name, SERVICE_QUERY_STATUS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                         SERVICE_ERROR_NORMAL, commandLine, nullptr, nullptr,
                                         nullptr, nullptr, nullptr));
  if (!service) {
    std::printf("create failed %lu\n", ::GetLastError());
    return 1;
  }
  return 0;
}

// Another handle to the service, as a service console holds one: the manager
// removes a deleted service only once this one is closed too.
int ServiceHold(const wchar_t* name, const wchar_t* releaseFile) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ServiceHandle service(::OpenServiceW(manager.handle, name, SERVICE_QUERY_STATUS));
  if (!service) {
    std::printf("open failed %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  const ULONGLONG end = ::GetTickCount64() + 300000;
  while (::GetFileAttributesW(releaseFile) == INVALID_FILE_ATTRIBUTES) {
    if (::GetTickCount64() > end) return 1;
    ::Sleep(100);
  }
  return 0;
}

// A page of the server on 127.0.0.1: true when a status line came back.
bool PageAnswers(int port) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answered = false;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const char request[] =
        "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(s, request, sizeof(request) - 1, 0);
    char reply[16] = {};
    answered =
        ::recv(s, reply, sizeof(reply) - 1, 0) > 0 && std::string(reply).rfind("HTTP/1.1", 0) == 0;
  }
  ::closesocket(s);
  return answered;
}

// The event sink: records Started and Stopping, and at Stopping whether the page
// still answers (the servers stop only after the event).
class CEventSink : public IDispatch {
 public:
  explicit CEventSink(int port) : m_port(port) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__ApplicationEvents) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
  STDMETHODIMP_(ULONG) Release() override { return --m_ref; }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    if (id == 1) std::printf("event Started\n");
    if (id == 2) {
      m_stopping = true;
      m_pageAtStopping = PageAnswers(m_port);
      std::printf("event Stopping (page answers: %s)\n", m_pageAtStopping ? "yes" : "no");
    }
    std::fflush(stdout);
    return S_OK;
  }
  bool m_stopping = false;
  bool m_pageAtStopping = false;

 private:
  int m_port;
  ULONG m_ref = 1;
};

int ComStopping(int port) {
  IApplication* application = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_CApplication, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IApplication, reinterpret_cast<void**>(&application));
  if (FAILED(hr)) {
    std::printf("create failed 0x%08lx (%s)\n", static_cast<unsigned long>(hr),
                testing_process::SystemText(static_cast<DWORD>(hr)).c_str());
    return 1;
  }
  // The servers come up in the server's start-up: wait for the page.
  const ULONGLONG upBy = ::GetTickCount64() + 60000;
  while (!PageAnswers(port) && ::GetTickCount64() < upBy) ::Sleep(200);
  std::printf("page answers before Terminate: %s\n", PageAnswers(port) ? "yes" : "no");
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  CEventSink sink(port);
  DWORD cookie = 0;
  hr = application->QueryInterface(IID_IConnectionPointContainer,
                                   reinterpret_cast<void**>(&container));
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(DIID__ApplicationEvents, &point);
  if (SUCCEEDED(hr)) hr = point->Advise(&sink, &cookie);
  if (FAILED(hr)) {
    std::printf("advise failed 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  hr = application->Terminate();
  std::printf("Terminate 0x%08lx\n", static_cast<unsigned long>(hr));
  // The events arrive as calls into this apartment: pump until Stopping.
  const ULONGLONG end = ::GetTickCount64() + 60000;
  MSG msg;
  while (!sink.m_stopping && ::GetTickCount64() < end) {
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  // The server is going away: its references are gone with it.
  point = nullptr;
  container = nullptr;
  application = nullptr;
  return sink.m_stopping && sink.m_pageAtStopping ? 0 : 1;
}

int ComTerminate() {
  IApplication* application = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_CApplication, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IApplication, reinterpret_cast<void**>(&application));
  if (FAILED(hr)) {
    std::printf("create failed 0x%08lx (%s)\n", static_cast<unsigned long>(hr),
                testing_process::SystemText(static_cast<DWORD>(hr)).c_str());
    return 1;
  }
  hr = application->Terminate();
  std::printf("Terminate 0x%08lx\n", static_cast<unsigned long>(hr));
  application->Release();
  return 0;
}

// Ends the message loops of a process that has no window to close.
int QuitProcess(const wchar_t* exeName) {
  std::vector<DWORD> processes;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
  PROCESSENTRY32W process{};
  process.dwSize = sizeof(process);
  for (BOOL more = ::Process32FirstW(snapshot, &process); more;
       more = ::Process32NextW(snapshot, &process)) {
    if (_wcsicmp(process.szExeFile, exeName) == 0) processes.push_back(process.th32ProcessID);
  }
  int posted = 0;
  THREADENTRY32 thread{};
  thread.dwSize = sizeof(thread);
  for (BOOL more = ::Thread32First(snapshot, &thread); more;
       more = ::Thread32Next(snapshot, &thread)) {
    for (DWORD id : processes) {
      if (thread.th32OwnerProcessID == id &&
          ::PostThreadMessageW(thread.th32ThreadID, WM_QUIT, 0, 0))
        ++posted;
    }
  }
  ::CloseHandle(snapshot);
  std::printf("posted=%d\n", posted);
  return posted > 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring command = argv[1];
  const wchar_t* argument = argc > 2 ? argv[2] : L"";
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int result = 2;
  if (command == L"service-config") result = ServiceConfig(argument);
  if (command == L"service-start") result = ServiceControl(argument, true, false);
  if (command == L"service-stop") result = ServiceControl(argument, false, true);
  if (command == L"service-start-stop") result = ServiceControl(argument, true, true);
  if (command == L"service-exists") {
    ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ServiceHandle service(::OpenServiceW(manager.handle, argument, SERVICE_QUERY_STATUS));
    result = service ? 0 : 1;
  }
  if (command == L"service-hold" && argc > 3) result = ServiceHold(argument, argv[3]);
  if (command == L"service-install" && argc > 3) result = ServiceInstall(argument, argv[3]);
  if (command == L"com-stopping") result = ComStopping(_wtoi(argument));
  if (command == L"com-terminate") result = ComTerminate();
  if (command == L"quit-process") result = QuitProcess(argument);
  std::fflush(stdout);
  // Leave COM without waiting for a server that has gone.
  ::ExitProcess(static_cast<UINT>(result));
}
