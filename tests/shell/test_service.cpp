// A Windows service for the tests: "test_service.exe START_MS STOP_MS [MARKER]".
// It reports start pending for START_MS, then runs until stopped; a stop takes
// STOP_MS, after which it writes the file MARKER (when given) and reports stopped.
// With STOP_MS "never" it accepts no stop control: it stops by itself once the
// file MARKER exists.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;
DWORD g_startMs = 0;
DWORD g_stopMs = 0;
bool g_refusesStop = false;
std::wstring g_marker;

void Report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING && !g_refusesStop ? SERVICE_ACCEPT_STOP : 0;
  if (state == SERVICE_START_PENDING) status.dwWaitHint = g_startMs + 1000;
  if (state == SERVICE_STOP_PENDING) status.dwWaitHint = g_stopMs + 1000;
  ::SetServiceStatus(g_status, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    ::SetEvent(g_stop);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_status = ::RegisterServiceCtrlHandlerExW(L"", &Handler, nullptr);
  if (!g_status) return;
  Report(SERVICE_START_PENDING);
  ::Sleep(g_startMs);
  Report(SERVICE_RUNNING);
  if (g_refusesStop) {
    while (::GetFileAttributesW(g_marker.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(100);
    Report(SERVICE_STOPPED);
    return;
  }
  ::WaitForSingleObject(g_stop, INFINITE);
  ::Sleep(g_stopMs);
  if (!g_marker.empty()) {
    const HANDLE file = ::CreateFileW(g_marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  }
  Report(SERVICE_STOPPED);
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  g_startMs = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  g_stopMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  g_refusesStop = std::wstring(argv[2]) == L"never";
  if (argc > 3) g_marker = argv[3];
  ::LocalFree(argv);
  g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, &ServiceMain}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(::GetLastError());
}
