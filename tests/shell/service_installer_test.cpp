#include "shell/service_installer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "atl/hresult.h"
#include "shell/service_handles.h"
#include "tests/shell/shell_test_support.h"

namespace {

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

ServiceHandle OpenTestService(const wchar_t* name, DWORD access) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return nullptr;
  return ServiceHandle(::OpenServiceW(manager.get(), name, access));
}

DWORD ServiceState(const wchar_t* name) {
  ServiceHandle service = OpenTestService(name, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  if (!service || !::QueryServiceStatus(service.get(), &status)) return 0;
  return status.dwCurrentState;
}

// Removes what a test installed, whatever happened in it.
struct ServiceCleanup {
  const wchar_t* name;
  ~ServiceCleanup() {
    try {
      UninstallService(name, 30000);
    } catch (const ATL::CAtlException&) {
    }
  }
};

TEST(ServiceInstaller, InstallsTheDefinitionOnceAndUninstallsIt) {
  const wchar_t* name = L"MirovaneTestInstall";
  ServiceCleanup cleanup{name};
  const CServiceDefinition definition{name, L"Mirovane Test Display",
                                      L"What the test service does.",
                                      L"\"C:\\Program Files\\Mirovane\\Mirovane.exe\""};
  ASSERT_TRUE(InstallService(definition));
  ASSERT_TRUE(IsServiceInstalled(name));

  ServiceHandle service = OpenTestService(name, SERVICE_QUERY_CONFIG);
  ASSERT_TRUE(service);
  DWORD needed = 0;
  ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(::QueryServiceConfigW(service.get(), config, needed, &needed));
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_STREQ(config->lpBinaryPathName, definition.binaryPath.c_str());
  EXPECT_STREQ(config->lpDisplayName, definition.displayName.c_str());
  // The manager keeps the dependency list in the service's key (Wine does not
  // hand it back through QueryServiceConfig).
  HKEY serviceKey = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            (std::wstring(L"System\\CurrentControlSet\\Services\\") + name).c_str(),
                            0, KEY_READ, &serviceKey),
            ERROR_SUCCESS);
  wchar_t dependencies[32] = {};
  DWORD type = 0, size = sizeof(dependencies);
  EXPECT_EQ(::RegQueryValueExW(serviceKey, L"DependOnService", nullptr, &type,
                               reinterpret_cast<BYTE*>(dependencies), &size),
            ERROR_SUCCESS);
  ::RegCloseKey(serviceKey);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(std::wstring(dependencies, size / sizeof(wchar_t)), std::wstring(L"RPCSS\0\0", 7));
  EXPECT_STREQ(config->lpServiceStartName, L"LocalSystem");

  needed = 0;
  ::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
  std::vector<BYTE> described(needed);
  ASSERT_TRUE(::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, described.data(),
                                     needed, &needed));
  EXPECT_STREQ(reinterpret_cast<SERVICE_DESCRIPTIONW*>(described.data())->lpDescription,
               definition.description.c_str());
  service.reset();

  // Installed already: nothing changes.
  CServiceDefinition other = definition;
  other.displayName = L"Another";
  EXPECT_TRUE(InstallService(other));

  EXPECT_TRUE(UninstallService(name));
  EXPECT_FALSE(IsServiceInstalled(name));
  EXPECT_TRUE(UninstallService(name));  // none installed
}

TEST(ServiceInstaller, UninstallWaitsForARunningServiceToStop) {
  const wchar_t* name = L"MirovaneTestSlowStop";
  ServiceCleanup cleanup{name};
  const std::wstring marker = TestExecutableFolder() + L"slow_stop.marker";
  ::DeleteFileW(marker.c_str());
  const std::wstring path =
      L"\"" + TestExecutableFolder() + L"test_service.exe\" 0 2000 \"" + marker + L"\"";
  ASSERT_TRUE(InstallService({name, name, L"", path}));
  {
    ServiceHandle service = OpenTestService(name, SERVICE_START);
    ASSERT_TRUE(service);
    ASSERT_TRUE(::StartServiceW(service.get(), 0, nullptr)) << ::GetLastError();
  }
  ASSERT_TRUE(WaitUntil([&] { return ServiceState(name) == SERVICE_RUNNING; }));

  EXPECT_TRUE(UninstallService(name, 30000));
  // The service had finished stopping (it writes the marker last) before it was deleted.
  EXPECT_NE(::GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(IsServiceInstalled(name));
  ::DeleteFileW(marker.c_str());
}

// The test service, installed without being started.
CServiceDefinition TestService(const wchar_t* name, const wchar_t* display,
                               const wchar_t* arguments = L"0 0") {
  return {name, display, L"",
          L"\"" + TestExecutableFolder() + L"test_service.exe\" " + std::wstring(arguments)};
}

std::wstring DisplayName(const wchar_t* name) {
  ServiceHandle service = OpenTestService(name, SERVICE_QUERY_CONFIG);
  if (!service) return L"(none)";
  DWORD needed = 0;
  ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service.get(), config, needed, &needed)) return L"(unreadable)";
  return config->lpDisplayName;
}

bool Gone(const wchar_t* name) {
  return !OpenTestService(name, SERVICE_QUERY_STATUS) &&
         ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
}

// Windows, and Wine's service manager too, remove a deleted service only once the
// last handle to it is closed; until then it still opens, refuses configuration
// changes and blocks a new service of its name (ERROR_SERVICE_MARKED_FOR_DELETE).
// A reinstall must not take the old service, going away, for the new one.
TEST(ServiceInstaller, ReinstallWaitsForAnOldServiceHeldOpenElsewhereOrFails) {
  const wchar_t* name = L"MirovaneTestHeld";
  ServiceCleanup cleanup{name};
  ASSERT_TRUE(InstallService(TestService(name, L"old")));

  // Held open throughout (as the Services console does): the new service cannot
  // be made, and says so. Removing one that is marked for deletion already is
  // what an uninstall wants, not a failure.
  ServiceHandle held = OpenTestService(name, SERVICE_QUERY_STATUS);
  ASSERT_TRUE(held);
  EXPECT_TRUE(UninstallService(name));
  EXPECT_FALSE(InstallService(TestService(name, L"new"), 1000));
  try {
    EXPECT_TRUE(UninstallService(name));
  } catch (const ATL::CAtlException& e) {
    ADD_FAILURE() << "the uninstall of a service marked for deletion threw 0x" << std::hex
                  << e.m_hr;
  }
  held.reset();
  EXPECT_TRUE(WaitUntil([&] { return Gone(name); })) << "the old service goes with the last handle";

  // Let go while the new one waits: the new one is made and stays.
  ASSERT_TRUE(InstallService(TestService(name, L"old")));
  held = OpenTestService(name, SERVICE_QUERY_STATUS);
  ASSERT_TRUE(held);
  EXPECT_TRUE(UninstallService(name));
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  EXPECT_TRUE(InstallService(TestService(name, L"new"), 30000));
  letGo.join();
  EXPECT_TRUE(IsServiceInstalled(name));
  EXPECT_EQ(DisplayName(name), L"new");
}

TEST(ServiceInstaller, UninstallThatCannotLookOrCannotStopFailsAndKeepsTheService) {
  // A name the manager refuses is no proof that no service is installed.
  try {
    UninstallService(L"not\\a service name");
    ADD_FAILURE() << "an uninstall that could not look succeeded";
  } catch (const ATL::CAtlException& e) {
    EXPECT_EQ(e.m_hr, ATL::AtlHresultFromWin32(ERROR_INVALID_NAME));
  }

  // A stop that does not finish in time: the service is left installed.
  const wchar_t* name = L"MirovaneTestNoStop";
  ServiceCleanup cleanup{name};
  ASSERT_TRUE(InstallService(TestService(name, name, L"0 3000")));
  {
    ServiceHandle service = OpenTestService(name, SERVICE_START);
    ASSERT_TRUE(service);
    ASSERT_TRUE(::StartServiceW(service.get(), 0, nullptr)) << ::GetLastError();
  }
  ASSERT_TRUE(WaitUntil([&] { return ServiceState(name) == SERVICE_RUNNING; }));
  try {
    UninstallService(name, 500);
    ADD_FAILURE() << "an uninstall whose stop did not finish succeeded";
  } catch (const ATL::CAtlException& e) {
    EXPECT_EQ(e.m_hr, ATL::AtlHresultFromWin32(ERROR_SERVICE_REQUEST_TIMEOUT));
  }
  EXPECT_TRUE(IsServiceInstalled(name));

  // Once it is stopping, a stop refused as "cannot accept" is waited out.
  EXPECT_EQ(ServiceState(name), static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_TRUE(UninstallService(name, 30000));
  EXPECT_TRUE(WaitUntil([&] { return Gone(name); }));
}

// What the program asked the service manager for, while a test looks.
struct CAccessRequest {
  bool manager;  // else a service
  DWORD access;
};
std::vector<CAccessRequest> g_requests;

SC_HANDLE WINAPI RecordOpenManager(LPCWSTR machine, LPCWSTR database, DWORD access) {
  g_requests.push_back({true, access});
  return ::OpenSCManagerW(machine, database, access);
}

SC_HANDLE WINAPI RecordOpenService(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  g_requests.push_back({false, access});
  return ::OpenServiceW(manager, name, access);
}

class CRecordedRequests {
 public:
  CRecordedRequests()
      : m_previous(SetServiceManagerCalls({&RecordOpenManager, &RecordOpenService})) {
    g_requests.clear();
  }
  ~CRecordedRequests() { SetServiceManagerCalls(m_previous); }

 private:
  CServiceManagerCalls m_previous;
};

// Windows gives a user without elevation the service manager's connect right
// and a service's query rights, nothing more; Wine grants all and cannot show a
// refusal, so the test reads the access each step asks for. What only looks
// asks for no more than that; what changes asks for no more than its calls need
// (CreateService the manager's create right, DeleteService the service's delete).
TEST(ServiceInstaller, EachStepAsksTheServiceManagerOnlyForTheRightsItUses) {
  const wchar_t* name = L"MirovaneTestAccess";
  ServiceCleanup cleanup{name};
  constexpr DWORD kRead = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS;
  const struct {
    const char* what;
    std::function<void()> step;
    DWORD managerAllowed;
    DWORD serviceAllowed;
  } cases[] = {
      {"uninstall with none installed (a per-user registration)",
       [] { EXPECT_TRUE(UninstallService(L"MirovaneTestNoSuchService")); }, SC_MANAGER_CONNECT,
       kRead},
      {"is it installed", [] { IsServiceInstalled(L"PlugPlay"); }, SC_MANAGER_CONNECT, kRead},
      {"the tray's state query",
       [] { const CServiceHandles handles(L"PlugPlay", SERVICE_QUERY_STATUS); }, SC_MANAGER_CONNECT,
       SERVICE_QUERY_STATUS},
      {"install", [&] { EXPECT_TRUE(InstallService(TestService(name, name))); },
       SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE, kRead},
      {"uninstall", [&] { EXPECT_TRUE(UninstallService(name)); }, SC_MANAGER_CONNECT,
       kRead | SERVICE_STOP | DELETE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CAccessRequest> requests;
    {
      CRecordedRequests recorded;
      c.step();
      requests = g_requests;
    }
    EXPECT_FALSE(requests.empty());
    for (const CAccessRequest& request : requests) {
      const DWORD allowed = request.manager ? c.managerAllowed : c.serviceAllowed;
      EXPECT_EQ(request.access & ~allowed, 0u) << (request.manager ? "manager" : "service")
                                               << " opened with 0x" << std::hex << request.access;
    }
  }
}

}  // namespace
