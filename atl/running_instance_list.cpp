/*
 * Shares a fixed-size memory block between processes through three named kernel objects built from
 * one name: a lock mutex, a file mapping and a manual-reset change event. Their names get the
 * "Global\\" prefix unless a registry setting says to omit it. Create makes or joins the objects,
 * and when the block is new it writes the header and grants administrators full rights and
 * interactive users only observer rights. Open joins with those observer rights and maps the block
 * read-only. Both build their handles in a local CObjects, swap it into m_objects, close what was
 * there before, and return still holding the mutex.
 */
#include "atl/running_instance_list.h"

#include <aclapi.h>

#include <atomic>
#include <memory>

#include "atl/critical_section.h"
#include "atl/handle.h"
#include "atl/hresult.h"
#include "atl/module.h"
#include "atl/reg_key.h"

namespace ATL {
namespace {

constexpr HRESULT kWaitTimeout = static_cast<HRESULT>(0x800705B4);
constexpr DWORD kMutexAllAccess = 0x1F0001;
constexpr DWORD kSectionAllAccess = 0xF001F;
constexpr DWORD kEventAllAccess = 0x1F0003;
// What an observer needs, and all that interactive users get: wait on and
// release the mutex, read the block, wait on the event. Nothing that would let
// a desktop user change the objects' access lists or delete them.
constexpr DWORD kObserverMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;  // 0x100001
constexpr DWORD kObserverSectionAccess = READ_CONTROL | FILE_MAP_READ;    // 0x20004
constexpr DWORD kObserverEventAccess = SYNCHRONIZE;                       // 0x100000

[[noreturn]] void ThrowWin32(DWORD error) {
  const HRESULT hr = AtlHresultFromWin32(error);
  // A Win32 code that maps to success falls back to E_FAIL, so a throw always carries a failure.
  AtlThrow(FAILED(hr) ? hr : E_FAIL);
}

// Waits up to 2000 ms; an abandoned mutex counts as acquired. A time-out leaves
// ERROR_TIMEOUT as the last error and returns false; a failing wait raises.
bool TimedWait(HANDLE mutex) {
  switch (::WaitForSingleObject(mutex, CRunningInstanceList::kLockWaitMs)) {
    case WAIT_OBJECT_0:
    // Abandoned means the previous owner ended without releasing; this thread owns the mutex now
    // either way.
    case WAIT_ABANDONED:
      return true;
    case WAIT_TIMEOUT:
      ::SetLastError(ERROR_TIMEOUT);
      return false;
    default:
      AtlThrowLastWin32();
  }
}

// Releases a mutex this thread acquired unless the acquisition is handed on.
class CHeldMutex {
 public:
  explicit CHeldMutex(HANDLE mutex) noexcept : m_mutex(mutex) {}
  ~CHeldMutex() {
    if (m_mutex) ::ReleaseMutex(m_mutex);
  }
  CHeldMutex(const CHeldMutex&) = delete;
  CHeldMutex& operator=(const CHeldMutex&) = delete;
  // After HandOn the destructor leaves the mutex owned, and the caller must release it later.
  void HandOn() noexcept { m_mutex = nullptr; }

 private:
  HANDLE m_mutex;
};

struct CViewUnmapper {
  void operator()(void* view) const noexcept { ::UnmapViewOfFile(view); }
};
using CView = std::unique_ptr<void, CViewUnmapper>;

std::wstring ObjectName(const std::wstring& name, const wchar_t* suffix) {
  // With name "X" and ".LockMutex", this gives "Global\\X.LockMutex", or "X.LockMutex" when the
  // prefix is omitted.
  return (GetOmitBaseNamedObjectPrefix() ? L"" : L"Global\\") + name + suffix;
}

// Appends allow entries for administrators and for interactive users to the object's current DACL,
// after its existing entries.
void AddAccessEntries(HANDLE object, DWORD administratorsAccess, DWORD interactiveAccess) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ::GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) ThrowWin32(error);
  std::unique_ptr<void, decltype(&::LocalFree)> descriptorOwner(descriptor, &::LocalFree);

  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  PSID interactive = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &administrators))
    AtlThrowLastWin32();
  std::unique_ptr<void, decltype(&::FreeSid)> administratorsOwner(administrators, &::FreeSid);
  if (!::AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0,
                                  &interactive))
    AtlThrowLastWin32();
  std::unique_ptr<void, decltype(&::FreeSid)> interactiveOwner(interactive, &::FreeSid);

  ACL_SIZE_INFORMATION info{};
  // With a null DACL these defaults stand: the size of an empty list and no entries to copy. The
  // new list then holds only the two added entries, so the object no longer grants access to
  // everyone.
  info.AclBytesInUse = sizeof(ACL);
  if (dacl && !::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation))
    AtlThrowLastWin32();
  // An allow entry ends with the SID, whose first DWORD overlaps SidStart, so each entry takes the
  // header and mask plus the SID's own length.
  const DWORD entryBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
  const DWORD size = info.AclBytesInUse + 2 * entryBase + ::GetLengthSid(administrators) +
                     ::GetLengthSid(interactive);
  std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
  PACL newDacl = reinterpret_cast<PACL>(buffer.get());
  if (!::InitializeAcl(newDacl, size, ACL_REVISION)) AtlThrowLastWin32();
  for (DWORD i = 0; dacl && i < info.AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry) ||
        !::AddAce(newDacl, ACL_REVISION, MAXDWORD, entry, static_cast<ACE_HEADER*>(entry)->AceSize))
      AtlThrowLastWin32();
  }
  if (!::AddAccessAllowedAce(newDacl, ACL_REVISION, administratorsAccess, administrators) ||
      !::AddAccessAllowedAce(newDacl, ACL_REVISION, interactiveAccess, interactive))
    AtlThrowLastWin32();
  error = ::SetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            newDacl, nullptr);
  if (error != ERROR_SUCCESS) ThrowWin32(error);
}

enum class EPrefixState : int { NotRead, ReadFailed, Read };
// Caches the registry lookup. It stays NotRead until the first lookup, then becomes ReadFailed or
// Read; either one stops further reads.
std::atomic<EPrefixState> g_prefixState{EPrefixState::NotRead};
std::atomic<DWORD> g_omitPrefix{0};

}  // namespace

bool CRunningInstanceList::CLock::Lock() {
  // A disabled lock reports its current state without waiting, and a lock already held returns
  // true without waiting again.
  if (!m_bEnabled || m_bLocked) return m_bLocked != FALSE;
  m_bLocked = TimedWait(m_pList->LockMutex());
  return m_bLocked != FALSE;
}

void CRunningInstanceList::CLock::Unlock() noexcept {
  // Releases only when this lock holds the mutex, then always marks the lock as not held.
  if (m_bEnabled && m_bLocked && m_pList->LockMutex()) ::ReleaseMutex(m_pList->LockMutex());
  m_bLocked = FALSE;
}

CRunningInstanceList::CRunningInstanceList() noexcept : m_objects{} {}

CRunningInstanceList::~CRunningInstanceList() { Destroy(); }

void CRunningInstanceList::Create(const wchar_t* name, BOOL* existed) {
  if (m_name != name) m_name = name;

  // Asks for initial ownership: a new mutex is owned by this thread at once. GetLastError, read
  // straight after the call, tells a new mutex from an existing one.
  CHandle mutex(::CreateMutexW(nullptr, TRUE, ObjectName(m_name, L".LockMutex").c_str()));
  if (!mutex) AtlThrowLastWin32();
  // An existing mutex is not owned by this thread yet.
  if (::GetLastError() == ERROR_ALREADY_EXISTS && !TimedWait(mutex)) AtlThrow(kWaitTimeout);
  CHeldMutex held(mutex);

  CHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize,
                                       ObjectName(m_name, L".FileMapping").c_str()));
  if (!mapping) AtlThrowLastWin32();
  // Only the first creator of the block sets the access lists and writes the header; a later
  // joiner keeps the existing contents.
  const bool blockExisted = ::GetLastError() == ERROR_ALREADY_EXISTS;
  CView view(::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kBlockSize));
  if (!view) AtlThrowLastWin32();
  CHandle event(::CreateEventW(nullptr, TRUE, FALSE, ObjectName(m_name, L".ChangeEvent").c_str()));
  if (!event) AtlThrowLastWin32();

  if (!blockExisted) {
    SetRunningInstanceDacls(mutex, mapping, event);
    ::ZeroMemory(view.get(), kBlockSize);
    CHeader* header = static_cast<CHeader*>(view.get());
    header->headerSize = sizeof(CHeader);
    header->blockSize = kBlockSize;
    header->processId = ::GetCurrentProcessId();
  }

  // Handles leave their owners only after every step has succeeded. A throw before this closes
  // them through CHandle and CView, and CHeldMutex, being destroyed first, releases the mutex
  // before its handle is closed.
  CObjects made{mutex.Detach(),
                {view.release(), mapping.Detach(), kBlockSize, {}, FILE_MAP_ALL_ACCESS},
                event.Detach()};
  held.HandOn();
  // The swap moves the new objects into m_objects and the old ones into made, which are closed
  // next.
  SwapMemory(&m_objects, sizeof m_objects, &made);
  CloseObjects(made);
  if (existed) *existed = blockExisted ? TRUE : FALSE;
}

bool CRunningInstanceList::Open(const wchar_t* name) {
  if (m_name != name) m_name = name;

  CHandle mutex(
      ::OpenMutexW(kObserverMutexAccess, FALSE, ObjectName(m_name, L".LockMutex").c_str()));
  if (!mutex) return false;
  // A time-out throws; false is returned only when the mutex does not exist.
  if (!TimedWait(mutex)) AtlThrow(kWaitTimeout);
  CHeldMutex held(mutex);

  // FILE_MAP_READ matches the observer rights granted on the section.
  CHandle mapping(
      ::OpenFileMappingW(FILE_MAP_READ, FALSE, ObjectName(m_name, L".FileMapping").c_str()));
  if (!mapping) AtlThrowLastWin32();
  CView view(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kBlockSize));
  if (!view) AtlThrowLastWin32();
  // Opening by creating would ask for all access, which observers do not have.
  CHandle event(
      ::OpenEventW(kObserverEventAccess, FALSE, ObjectName(m_name, L".ChangeEvent").c_str()));
  if (!event) AtlThrowLastWin32();

  CObjects made{mutex.Detach(),
                {view.release(), mapping.Detach(), kBlockSize, {}, FILE_MAP_READ},
                event.Detach()};
  held.HandOn();
  SwapMemory(&m_objects, sizeof m_objects, &made);
  CloseObjects(made);
  return true;
}

BOOL CRunningInstanceList::Close() {
  // No mutex means nothing was created or opened.
  if (!m_objects.mutex) return TRUE;
  bool ok = true;
  // Only lets a holder finish; a time-out is ignored.
  switch (::WaitForSingleObject(m_objects.mutex, kLockWaitMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      ::ReleaseMutex(m_objects.mutex);
      break;
    case WAIT_TIMEOUT:
      break;
    default:
      ok = false;
  }
  if (m_objects.view.m_pData) {
    // If unmapping fails, Close returns FALSE with the mutex and event still open; Destroy closes
    // them anyway.
    if (::UnmapViewOfFile(m_objects.view.m_pData))
      m_objects.view.m_pData = nullptr;
    else
      ok = false;
  }
  if (m_objects.view.m_hMapping) ::CloseHandle(std::exchange(m_objects.view.m_hMapping, nullptr));
  if (!ok) return FALSE;
  CloseObjects(m_objects);
  return TRUE;
}

void CRunningInstanceList::Destroy() noexcept {
  Close();
  // Close's result is ignored; CloseObjects frees whatever remains and skips members that are
  // already cleared.
  CloseObjects(m_objects);
  m_name.clear();
  m_name.shrink_to_fit();
}

void CRunningInstanceList::CloseObjects(CObjects& objects) noexcept {
  if (objects.view.m_pData) ::UnmapViewOfFile(objects.view.m_pData);
  if (objects.view.m_hMapping) ::CloseHandle(objects.view.m_hMapping);
  if (objects.event) ::CloseHandle(objects.event);
  if (objects.mutex) ::CloseHandle(objects.mutex);
  // Resetting the struct means a second call finds nothing to close.
  objects = CObjects{};
}

// Create calls this only for a fresh block, so the first creator's grants decide what later
// processes can open.
void SetRunningInstanceDacls(HANDLE mutex, HANDLE mapping, HANDLE event) {
  AddAccessEntries(mutex, kMutexAllAccess, kObserverMutexAccess);
  AddAccessEntries(mapping, kSectionAllAccess, kObserverSectionAccess);
  AddAccessEntries(event, kEventAllAccess, kObserverEventAccess);
}

DWORD GetOmitBaseNamedObjectPrefix() {
  if (g_prefixState.load() != EPrefixState::NotRead) return g_omitPrefix.load();
  // Double-checked: the state is tested again under the module lock, so only one thread reads the
  // registry.
  CComCritSecLock<CComCriticalSection> lock(AtlModule().StaticDataLock());
  if (g_prefixState.load() == EPrefixState::NotRead) {
    // Marked as failed before the read, so a failed read is not retried; the value stays 0, which
    // keeps the "Global\\" prefix.
    g_prefixState.store(EPrefixState::ReadFailed);
    DWORD value = 0;
    if (ReadRegistryDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Dovecrest\\Belvora\\Server",
                          L"Omit Base Named Object Prefix", &value)) {
      g_omitPrefix.store(value);
      g_prefixState.store(EPrefixState::Read);
    }
  }
  return g_omitPrefix.load();
}

BOOL ReadRegistryDword(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD* value) {
  CRegKey key;
  const LONG error = key.Open(root, subkey, KEY_READ);
  if (error != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(error) & 0xFFFF);
    return FALSE;
  }
  return QueryRegistryDword(key, name, value);
}

BOOL QueryRegistryDword(HKEY key, const wchar_t* name, DWORD* value) {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  LONG error = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  // Anything other than a 4-byte REG_DWORD counts as invalid data, as does a value too large for
  // data (ERROR_MORE_DATA).
  if (error == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof data))
    error = ERROR_INVALID_DATA;
  if (error == ERROR_MORE_DATA) error = ERROR_INVALID_DATA;
  if (error != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(error) & 0xFFFF);
    return FALSE;
  }
  *value = data;
  return TRUE;
}

// Swaps byte by byte and is used to exchange whole CObjects structs; the same pointer for both
// does nothing.
void SwapMemory(void* a, std::size_t size, void* b) noexcept {
  if (a == b) return;
  BYTE* p = static_cast<BYTE*>(a);
  BYTE* q = static_cast<BYTE*>(b);
  for (std::size_t i = 0; i < size; ++i) std::swap(p[i], q[i]);
}

}  // namespace ATL
