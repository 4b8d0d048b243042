/*
 * Implements the program's service module. From the command line it registers, unregisters, shows
 * the About box, or runs as a service or a desktop application. WinMain parses first, then hands
 * over to the base module's Start. Run wraps the base loop with crash hooks and the notification
 * window; PreMessageLoop creates and starts the application object, and PostMessageLoop stops it.
 * Registration writes the AppID through a resource script, then adjusts its LocalService, RunAs
 * and AccessPermission values for the chosen mode, installing or removing the Windows service as
 * well.
 */
#include "shell/mirovane_module.h"

#include <cwchar>
#include <iterator>
#include <vector>

#include "atl/com_ptr.h"
#include "atl/hresult.h"
#include "atl/reg_key.h"
#include "atl/registrar.h"
#include "atl/registry_virtual_machine.h"
#include "shell/about_dialog.h"
#include "shell/access_permission.h"
#include "shell/application.h"
#include "shell/classes_root_override.h"
#include "shell/command_line.h"
#include "shell/error_text.h"
#include "shell/service_installer.h"
#include "shell/service_security.h"
#include "support/crash/crash_report.h"
#include "support/format_string.h"
#include "support/message_box.h"
#include "support/replacements.h"
#include "support/version_number.h"

namespace {

constexpr wchar_t kAppId[] = L"{B87400CD-293D-49B8-A1CF-C5AB775FB8D3}";
constexpr wchar_t kAppIdKey[] = L"AppID\\{B87400CD-293D-49B8-A1CF-C5AB775FB8D3}";
constexpr wchar_t kInteractiveUser[] = L"Interactive User";
constexpr UINT kAppIdScript = 101;   // REGISTRY
constexpr UINT kServiceName = 101;   // "$(ProductName) Mirovane"
constexpr UINT kErrorCaption = 103;  // "Error"
constexpr UINT kDisplayName = 107;   // "$(ProductName) Mirovane"
constexpr UINT kDescription = 108;   // "Observes and controls execution of ..."
constexpr HRESULT kFatalError = static_cast<HRESULT>(0x81320001);
constexpr HRESULT kServiceNotInstalled = static_cast<HRESULT>(0xA13200BD);
constexpr HRESULT kNoApplicationObject = static_cast<HRESULT>(0xA13201AE);
constexpr std::size_t kEventTextLimit = 255;

// This is the module's one class entry: creation goes through the singleton class factory and
// registration through CApplication::UpdateRegistry.
const ATL::CObjectMapEntry kObjectMap[] = {
    {&CLSID_CApplication, &CApplication::CreateClassObject, &CApplication::UpdateRegistry},
};

std::wstring Trimmed(const std::wstring& text) {
  const std::size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  // For L"  Name\r\n", first is 2 and the last kept index is 5, so 4 characters, "Name", remain.
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

std::wstring ExecutablePath() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A length equal to MAX_PATH means a truncated path, so it is refused along with 0. Callers
  // treat an empty result as failure.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(path, length);
}

// Throws a registry error code as its HRESULT, so several registry steps can share one try block.
void Check(LONG error) {
  if (error != ERROR_SUCCESS) ATL::AtlThrow(ATL::AtlHresultFromWin32(static_cast<DWORD>(error)));
}

// Writes one event under the service name; nothing when the source cannot be registered.
void WriteEvent(const wchar_t* source, WORD type, DWORD eventId, const wchar_t* text) {
  // The source is registered and deregistered for each event, so no handle stays open between
  // events.
  const HANDLE eventSource = ::RegisterEventSourceW(nullptr, source);
  if (!eventSource) return;
  const wchar_t* strings[1] = {text};
  ::ReportEventW(eventSource, type, 0, eventId, nullptr, text ? 1 : 0, 0, text ? strings : nullptr,
                 nullptr);
  ::DeregisterEventSource(eventSource);
}

// The program's AppID key, made if missing, with its "LocalService" value removed.
ATL::CRegKey OpenAppIdWithoutLocalService() {
  ATL::CRegKey appIds;
  Check(appIds.Open(HKEY_CLASSES_ROOT, L"AppID", KEY_WRITE));
  ATL::CRegKey appId;
  Check(appId.Create(appIds, kAppId, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY));
  const LONG deleted = appId.DeleteValue(L"LocalService");
  // A missing LocalService value is the expected case and not an error. Any other failure to
  // delete it throws.
  if (deleted != ERROR_FILE_NOT_FOUND) Check(deleted);
  return appId;
}
}  // namespace

// The same trimmed, replaced text names the service for installation, the AppID's LocalService
// value and the event source.
std::wstring LoadServiceName() { return Trimmed(ATL::LoadStringWithReplacements(kServiceName)); }

CMirovaneModule::CMirovaneModule() {
  LoadResourceInstance(*this);
  ATL::LoadProductInfo();
  const std::wstring name = LoadServiceName();
  ::wcsncpy(m_szServiceName, name.c_str(), std::size(m_szServiceName) - 1);
  // The name is cut to the buffer size less one and terminated by hand. wcsncpy writes no
  // terminator when the source fills the count.
  m_szServiceName[std::size(m_szServiceName) - 1] = L'\0';
  m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
}

CMirovaneModule::~CMirovaneModule() = default;

const wchar_t* CMirovaneModule::GetAppIdText() { return kAppId; }

std::pair<const ATL::CObjectMapEntry*, std::size_t> CMirovaneModule::GetObjectMap() {
  return {kObjectMap, std::size(kObjectMap)};
}

int CMirovaneModule::WinMain() {
  if (SetupFailed()) return -1;
  HRESULT exitCode = S_OK;
  // Any command other than a plain run ends the process here, before the loop, with the command's
  // HRESULT as exit code. About exits with 0.
  if (!ParseCommandLine(::GetCommandLineW(), &exitCode)) return static_cast<int>(exitCode);
  DWORD code = Start();
  // Only a failed connection to the service control manager switches to helper mode. No class
  // objects or application object are made, but the notification window is still created because
  // m_bService is now false.
  if (m_bService && code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    // Registered as a service but started from the desktop.
    m_bService = false;
    m_bServiceHelper = TRUE;
    code = static_cast<DWORD>(Run());
    m_status.dwWin32ExitCode = code;
  }
  return static_cast<int>(code);
}

HRESULT CMirovaneModule::Run() {
  InstallCrashHooks();
  // Desktop modes get the icon window before the loop. A failure to create it is ignored.
  if (!m_bService) CreateNotifyIconWindow();
  HRESULT hr = S_OK;
  try {
    hr = CAtlServiceModuleT::Run();
  } catch (const ATL::CAtlException& e) {
    ReportEventWithId(static_cast<DWORD>(kFatalError), GetErrorText(e.m_hr).c_str(),
                      EVENTLOG_INFORMATION_TYPE);
    hr = e.m_hr;
    // For a service, the HRESULT goes into the service-specific exit code and the Win32 code
    // becomes ERROR_SERVICE_SPECIFIC_ERROR. A desktop run returns the HRESULT itself.
    if (m_bService) {
      m_status.dwServiceSpecificExitCode = static_cast<DWORD>(hr);
      hr = ERROR_SERVICE_SPECIFIC_ERROR;
    }
  } catch (...) {
    // An exception of unknown type logs the event without text and ends with kFatalError in either
    // mode.
    ReportEventWithId(static_cast<DWORD>(kFatalError), nullptr, EVENTLOG_INFORMATION_TYPE);
    hr = kFatalError;
  }
  // Both catch blocks fall through here, so the window is destroyed and the hooks removed on every
  // path.
  if (!m_bService) DestroyNotifyIconWindow();
  RemoveCrashHooks();
  return hr;
}

HRESULT CMirovaneModule::PreMessageLoop() {
  try {
    if (m_bService) {
      // Service starts log the executable's four-part file version.
      const std::wstring version =
          ATL::FormatVersion(ATL::GetFileVersionNumber(ExecutablePath().c_str()), L"%d.%d.%d.%d");
      LogEvent(ATL::FormatString(L"Starting Service (Version %s)", version.c_str()).c_str());
      m_bDelayShutdown = true;
    }
    // The base class's pre-loop step runs first. Its failure throws into the error path below.
    ATL::AtlCheck(CAtlServiceModuleT::PreMessageLoop());
    // A helper runs only the loop and the icon, with no application object and no servers.
    if (m_bServiceHelper) return S_OK;
    // COM creation happens only when no client has made the object yet. The local reference ends
    // with the block, and the check below guards the pointer.
    if (!g_pApplication) {
      ATL::CComPtr<IApplication> application;
      ATL::AtlCheck(application.CoCreateInstance(CLSID_CApplication, nullptr, CLSCTX_ALL));
    }
    if (!g_pApplication) ATL::AtlThrow(kNoApplicationObject);
    // Terminate posts WM_QUIT to this thread id, and StartApplication reads the configuration
    // path. Both must be set before the start.
    g_pApplication->SetMainThreadId(m_dwMainThreadID);
    g_pApplication->SetConfigPath(m_strConfigPath);
    // Its result, a sink's failure from Started, is ignored, so a failing client does not end the
    // process.
    StartApplication();
    return S_OK;
  } catch (const ATL::CAtlException& e) {
    // A desktop run shows the error in a timed box. A service only returns the HRESULT.
    if (!m_bService) {
      // The box's own loop must not let the monitor end the process under it.
      Lock();
      ATL::ShowTimedErrorBox(GetErrorText(e.m_hr).c_str(), MAKEINTRESOURCEW(kErrorCaption));
      Unlock();
    }
    return e.m_hr;
  }
}

HRESULT CMirovaneModule::PostMessageLoop() {
  // A helper run never creates the object, so it skips the stop sequence.
  if (g_pApplication) {
    try {
      StopApplication();
    } catch (...) {
    }
  }
  return CAtlServiceModuleT::PostMessageLoop();
}

HRESULT CMirovaneModule::InitializeSecurity() { return InitializeServiceSecurity(); }

HRESULT CMirovaneModule::RegisterClassObjects(DWORD context, DWORD flags) {
  // In helper mode no class object is registered or revoked, so clients cannot reach an
  // application object in this process.
  if (m_bServiceHelper) return S_OK;
  return CAtlServiceModuleT::RegisterClassObjects(context, flags);
}

HRESULT CMirovaneModule::RevokeClassObjects() {
  if (m_bServiceHelper) return S_OK;
  return CAtlServiceModuleT::RevokeClassObjects();
}

bool CMirovaneModule::ParseCommandLine(const wchar_t* commandLine, HRESULT* exitCode) {
  *exitCode = S_OK;
  const CCommandLineAction action = ScanCommandLine(commandLine);
  // The path is stored for every command, but only a run uses it, in PreMessageLoop.
  if (action.hasConfigPath) m_strConfigPath = action.configPath;
  HRESULT hr = S_OK;
  switch (action.command) {
    case ECommandT::Run:
      return true;
    case ECommandT::About:
      ShowAbout();
      return false;
    case ECommandT::Register:
      // Register keeps the current mode: service when the AppID names a LocalService value,
      // otherwise desktop.
      hr = RegisterInMode(IsRegisteredAsService());
      break;
    case ECommandT::UnregServerPerUser:
      // The per-user flag is set before the shared machine-wide code runs. The AppID script then
      // writes under the current user's classes key.
      SetRegisterPerUser(true);
      [[fallthrough]];
    case ECommandT::UnregServer:
      hr = UnregisterAll();
      break;
    case ECommandT::RegServerPerUser:
      SetRegisterPerUser(true);
      [[fallthrough]];
    case ECommandT::RegServer:
      // RegServer always registers for desktop mode, even after a service registration.
      // RegisterAppId removes the service first.
      hr = RegisterInMode(false);
      break;
    case ECommandT::Service:
      hr = RegisterInMode(true);
      break;
  }
  *exitCode = hr;
  return false;
}

HRESULT CMirovaneModule::UnregisterAll() {
  // The service first: its removal is the step that can fail (a service that
  // does not stop), and then the classes and the AppID stay registered with it.
  try {
    Uninstall();
  } catch (const ATL::CAtlException& e) {
    return e.m_hr;
  }
  const HRESULT hr = UnregisterServer();
  // The AppID goes only after the classes were removed. The first failure is returned, and the
  // later steps are skipped.
  return SUCCEEDED(hr) ? UnregisterAppId() : hr;
}

HRESULT CMirovaneModule::RegisterInMode(bool service) {
  const HRESULT hr = RegisterAppId(service);
  // The AppID, with any service, comes first. The classes are registered only when it succeeded.
  return SUCCEEDED(hr) ? RegisterServer() : hr;
}

bool CMirovaneModule::IsRegisteredAsService() const {
  ATL::CRegKey key;
  // A missing AppID key reads as desktop mode. Only the presence of LocalService is tested, not
  // its text.
  if (key.Open(HKEY_CLASSES_ROOT, kAppIdKey, KEY_READ) != ERROR_SUCCESS) return false;
  return ::RegQueryValueExW(key, L"LocalService", nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

void CMirovaneModule::ShowAbout() {
  CAboutDialog dialog;
  dialog.DoModal(::GetActiveWindow());
}

HRESULT CMirovaneModule::RegisterAppId(bool service) {
  try {
    // Any installed service is removed first, so both modes start from no service.
    Uninstall();
    ATL::AtlCheck(UpdateRegistryAppId(TRUE));
    // LocalService is removed, then written back only for a service, so a desktop registration
    // never names one.
    ATL::CRegKey appId = OpenAppIdWithoutLocalService();
    if (service) {
      Check(appId.SetStringValue(L"LocalService", m_szServiceName));
      // A failed installation throws kServiceNotInstalled, which ends the registration with that
      // code.
      if (!Install()) ATL::AtlThrow(kServiceNotInstalled);
    }

    ATL::CRegKey key;
    Check(key.Create(HKEY_CLASSES_ROOT, kAppIdKey, KEY_READ | KEY_WRITE));
    std::wstring runAs;
    const bool hasRunAs = key.QueryStringValue(L"RunAs", runAs) == ERROR_SUCCESS;
    if (service) {
      // RunAs changes only when it holds the value written here. A service drops "Interactive
      // User", compared without case, and keeps any other account. Desktop mode writes it only
      // when it is missing or empty.
      if (hasRunAs && ::_wcsicmp(runAs.c_str(), kInteractiveUser) == 0)
        Check(key.DeleteValue(L"RunAs"));
    } else if (!hasRunAs || runAs.empty()) {
      Check(key.SetStringValue(L"RunAs", kInteractiveUser));
    }

    const std::wstring permission = ReadAccessPermissionText(key);
    if (service) {
      // Likewise, a service removes only this program's own descriptor. Desktop mode writes one
      // only when no readable descriptor is present, so a different permission is left as it is.
      if (permission == kAccessPermissionText) Check(key.DeleteValue(L"AccessPermission"));
    } else if (permission.empty()) {
      const std::vector<BYTE> descriptor = LoadAccessPermissionDescriptor();
      if (!WriteAccessPermission(key, descriptor.data(), static_cast<DWORD>(descriptor.size())))
        ATL::AtlThrowLastWin32();
    }
    return S_OK;
  } catch (const ATL::CAtlException& e) {
    return e.m_hr;
  }
}

HRESULT CMirovaneModule::UnregisterAppId() {
  try {
    Uninstall();
    // The returned key is dropped at once; the call is made only to remove LocalService before the
    // script unregisters.
    OpenAppIdWithoutLocalService();
    return UpdateRegistryAppId(FALSE);
  } catch (const ATL::CAtlException& e) {
    return e.m_hr;
  }
}

HRESULT CMirovaneModule::UpdateRegistryAppId(BOOL registerIt) {
  try {
    // Without its path the module's own key would have no name.
    const std::wstring path = ExecutablePath();
    if (path.empty()) {
      // When the last error holds no failure, E_FAIL is returned, so the caller never sees
      // success.
      const HRESULT hr = ATL::AtlHresultFromLastError();
      return FAILED(hr) ? hr : E_FAIL;
    }
    // This takes the name after the last backslash, so L"C:\\x\\a.exe" gives L"a.exe". With no
    // backslash, npos + 1 is 0 and the whole path is kept.
    const std::wstring moduleName = path.substr(path.find_last_of(L'\\') + 1);
    const std::wstring serviceName = LoadServiceName();
    const ATL::_ATL_REGMAP_ENTRY replacements[] = {
        {L"AppID", kAppId},
        {L"ModuleName", moduleName.c_str()},
        {L"ServiceName", serviceName.c_str()},
        {nullptr, nullptr},
    };
    // The override lasts until the script has run and is undone on return. A failure to set it
    // throws before anything is written machine-wide.
    CClassesRootOverride classesRoot(IsRegisterPerUser());
    return ATL::UpdateRegistryFromResource(kAppIdScript, registerIt, replacements);
  } catch (const ATL::CAtlException& e) {
    return e.m_hr;
  }
}

BOOL CMirovaneModule::Install() {
  const std::wstring path = ExecutablePath();
  if (path.empty()) return FALSE;
  // The binary path is quoted so that a path with blanks starts the right file.
  const CServiceDefinition service{
      m_szServiceName, Trimmed(ATL::LoadStringWithReplacements(kDisplayName)),
      Trimmed(ATL::LoadStringWithReplacements(kDescription)), L"\"" + path + L"\""};
  return InstallService(service);
}

BOOL CMirovaneModule::Uninstall() { return UninstallService(m_szServiceName); }

const GUID& CMirovaneModule::GetTypeLibraryGuid() const { return LIBID_Mirovane; }

HRESULT CMirovaneModule::AddCommonRGSReplacements(ATL::IRegistrarBase* registrar) {
  return registrar->AddReplacement(L"APPID", kAppId);
}

std::wstring CMirovaneModule::GetServiceName() const { return m_szServiceName; }

BOOL CMirovaneModule::IsService() const { return m_bService ? TRUE : FALSE; }

BOOL CMirovaneModule::IsServiceHelper() const { return m_bServiceHelper; }

void CMirovaneModule::LogEvent(const wchar_t* text) {
  // Null reads as empty. A 300-character text keeps its first 255 characters.
  const std::wstring line = std::wstring(text ? text : L"").substr(0, kEventTextLimit);
  WriteEvent(m_szServiceName, EVENTLOG_INFORMATION_TYPE, 0, line.c_str());
}

void CMirovaneModule::ReportEventWithId(DWORD eventId, const wchar_t* text, WORD eventType) {
  // Unlike LogEvent, the text is passed uncut, and null gives an event with no insertion string.
  WriteEvent(m_szServiceName, eventType, eventId, text);
}

// The application object's view of the module.
BOOL ApplicationModuleIsService() {
  const CBaseModule* module = CBaseModule::GetModule();
  // Before the module is built or after it is destroyed, this reads as not a service.
  return module && module->IsService();
}

HWND ApplicationModuleNotifyIconWindow() {
  const CBaseModule* module = CBaseModule::GetModule();
  return module ? module->GetNotifyIconWindow() : nullptr;
}
