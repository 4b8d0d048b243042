// One running instance of a program, findable by name from every session: a
// lock mutex, a 1024-byte shared block that starts with CHeader, and a change
// event. The owner creates them (Create), observers open them (Open).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace ATL {

// The platform's file-mapping holder: one mapped view and its mapping.
struct CAtlFileMappingBase {
  void* m_pData;
  HANDLE m_hMapping;
  SIZE_T m_nMappingSize;
  ULARGE_INTEGER m_nOffset;
  DWORD m_dwViewDesiredAccess;
};

// Not shared between threads: the owner's list lives on its loop thread, an
// observer's is a local of its caller.
class CRunningInstanceList {
 public:
  static constexpr DWORD kBlockSize = 1024;
  static constexpr DWORD kLockWaitMs = 2000;

  // Marks the class that registers itself as a running instance.
  template <class T>
  class CInstanceT {};

  // The start of the shared block; the owner writes the last two fields under the lock.
  struct CHeader {
    DWORD headerSize;       // 20
    DWORD blockSize;        // 1024
    DWORD processId;        // of the creator
    DWORD applicationMode;  // 1 application, 0 service
    DWORD window;           // notification-area window, 0 in service mode
  };
  static_assert(sizeof(CHeader) == 20, "shared layout");

  // Guard of the lock mutex: built locked right after Create or Open, or
  // unlocked before a timed wait (Lock).
  class CLock {
   public:
    explicit CLock(CRunningInstanceList* list, BOOL locked = TRUE, BOOL enabled = TRUE) noexcept
        : m_pList(list), m_bLocked(locked), m_bEnabled(enabled) {}
    ~CLock() { Unlock(); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    // Timed wait (2000 ms); false on a time-out; raises a failing wait.
    bool Lock();
    // A failing release is swallowed.
    void Unlock() noexcept;

   private:
    CRunningInstanceList* m_pList;
    BOOL m_bLocked;
    BOOL m_bEnabled;
  };

  CRunningInstanceList() noexcept;
  ~CRunningInstanceList();
  CRunningInstanceList(const CRunningInstanceList&) = delete;
  CRunningInstanceList& operator=(const CRunningInstanceList&) = delete;

  // Registers as owner and returns holding the lock mutex; existed tells that the
  // block was there already (its header is then left alone). Raises an HRESULT;
  // a failure leaves the list as it was.
  void Create(const wchar_t* name, BOOL* existed = nullptr);
  // True, holding the lock mutex, when an instance of that name exists; false
  // when none does. Raises an HRESULT on other failures. Asks only for what an
  // observer needs: wait on and release the mutex, read the block, wait on the event.
  bool Open(const wchar_t* name);
  // Gives the registration up; FALSE only when the wait or the unmapping failed.
  BOOL Close();
  // Close, then whatever is still open is closed and the name freed.
  void Destroy() noexcept;

  // The shared header (read-only for an observer); null when nothing is open.
  CHeader* Header() const { return static_cast<CHeader*>(m_objects.view.m_pData); }
  HANDLE LockMutex() const { return m_objects.mutex; }
  HANDLE Mapping() const { return m_objects.view.m_hMapping; }
  HANDLE ChangeEvent() const { return m_objects.event; }
  const std::wstring& Name() const { return m_name; }

 private:
  // Plain data, swapped in whole by SwapMemory.
  struct CObjects {
    HANDLE mutex;
    CAtlFileMappingBase view;
    HANDLE event;
  };
  static void CloseObjects(CObjects& objects) noexcept;

  std::wstring m_name;
  CObjects m_objects;
};

// Adds all access for Administrators and an observer's access for Interactive
// users to the three objects' access lists. Raises the Win32 error as an HRESULT.
void SetRunningInstanceDacls(HANDLE mutex, HANDLE mapping, HANDLE event);
// "Omit Base Named Object Prefix" under HKLM "SOFTWARE\Dovecrest\Belvora\Server",
// read once per process; 0 when missing or unreadable. Any thread.
DWORD GetOmitBaseNamedObjectPrefix();
// BOOL; on failure the Win32 error (low 16 bits) is the thread's last error.
BOOL ReadRegistryDword(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD* value);
// A value of another type than REG_DWORD fails with ERROR_INVALID_DATA.
BOOL QueryRegistryDword(HKEY key, const wchar_t* name, DWORD* value);
// Exchanges two blocks of equal size; nothing when they are the same block.
void SwapMemory(void* a, std::size_t size, void* b) noexcept;

}  // namespace ATL
