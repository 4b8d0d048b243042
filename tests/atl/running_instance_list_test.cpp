/*
 * Tests a named instance list shared between processes. One CRunningInstanceList creates the
 * list's lock mutex, shared block and change event under a name. A second list, either in this
 * process or in an instance_helper.exe child driven through CChildProcess, then creates or opens
 * the same name and sees the owner's header. The helper takes command lines such as "own", "hold",
 * "close", "release" and "die", and answers with lines the tests compare. Header reads and writes
 * happen under CLock, and a test unlocks its own hold before a helper has to take the mutex. The
 * file also checks the access lists of the three objects, the rights an observer opens them with,
 * and the registry and memory-swap helpers.
 */
#include "atl/running_instance_list.h"

#include <aclapi.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "atl/hresult.h"
#include "child_process.h"

namespace {

using ATL::CRunningInstanceList;
using Clock = std::chrono::steady_clock;

// HRESULT that the failing Create is expected to throw when it gives up waiting for a mutex held
// by another process.
constexpr HRESULT kWaitTimeout = static_cast<HRESULT>(0x800705B4);

// Names of this run only: the Wine prefix lives as long as the whole test run.
std::wstring UniqueName(const wchar_t* what) {
  // The process id keeps names apart between runs; for example process 42 with L"header" gives a
  // name ending in ".42.header". The label may contain spaces.
  return L"Mirovane.Test." + std::to_wstring(::GetCurrentProcessId()) + L"." + what;
}

// steady_clock is used so a wall-clock adjustment during a wait cannot distort the measured
// durations.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(RunningInstanceList, OwnerWritesTheHeaderOnceAndASecondCreateFindsIt) {
  const std::wstring name = UniqueName(L"header");
  CRunningInstanceList owner;
  BOOL existed = TRUE;
  // existed starts as TRUE, so the expectation below proves that Create itself wrote FALSE for a
  // name nobody had created.
  owner.Create(name.c_str(), &existed);
  EXPECT_FALSE(existed);
  {
    CRunningInstanceList::CLock lock(&owner);
    const auto* header = owner.Header();
    ASSERT_NE(header, nullptr);
    // The header reports a size of 20 and a 1024-byte block. Everything from byte 12 to the end of
    // the block must start as zero, including the header fields past the three checked here.
    EXPECT_EQ(header->headerSize, 20u);
    EXPECT_EQ(header->blockSize, 1024u);
    EXPECT_EQ(header->processId, ::GetCurrentProcessId());
    const BYTE* rest = reinterpret_cast<const BYTE*>(header) + 12;
    for (int i = 0; i < 1024 - 12; ++i) ASSERT_EQ(rest[i], 0) << "byte " << 12 + i;
    // These are written under the lock so the helper, whose Create finds the existing block,
    // prints them; 0x1234 appears as 4660 because the helper prints in decimal.
    owner.Header()->applicationMode = 1;
    owner.Header()->window = 0x1234;
  }

  // The helper "own" creates the same name in another process and should report existed=1 along
  // with this process's id and the values written above.
  CChildProcess second(L"instance_helper.exe", L"own " + name);
  ASSERT_TRUE(second.Started()) << second.StartFailure();
  char expected[96];
  std::snprintf(expected, sizeof expected, "existed=1 pid=%lu mode=1 window=4660",
                ::GetCurrentProcessId());
  EXPECT_EQ(second.ReadLine(), expected);
  // The helper stays alive until its line has been read; "close" makes it close its list and exit
  // with code 0.
  second.WriteLine("close");
  EXPECT_EQ(second.Wait(), 0u);
  EXPECT_TRUE(owner.Close());
}

TEST(RunningInstanceList, OpenReadsTheOwnersProcessId) {
  const std::wstring name = UniqueName(L"open");
  CChildProcess owner(L"instance_helper.exe", L"own " + name);
  ASSERT_TRUE(owner.Started()) << owner.StartFailure();
  // The helper first announces that it created the list fresh. Reading that line before Open
  // guarantees the name exists when the observer attaches.
  ASSERT_EQ(owner.ReadLine().substr(0, 10), "existed=0 ");

  CRunningInstanceList observer;
  ASSERT_TRUE(observer.Open(name.c_str()));
  {
    CRunningInstanceList::CLock lock(&observer);
    EXPECT_EQ(observer.Header()->processId, owner.ProcessId());
    EXPECT_EQ(observer.Header()->blockSize, 1024u);
  }
  owner.WriteLine("close");
  EXPECT_EQ(owner.Wait(), 0u);

  CRunningInstanceList never;
  // Opening a name that was never created fails and leaves Header null, yet Close on that empty
  // list still returns TRUE.
  EXPECT_FALSE(never.Open(UniqueName(L"never created").c_str()));
  EXPECT_EQ(never.Header(), nullptr);
  EXPECT_TRUE(never.Close());
}

// An instance created here whose lock mutex a second process then holds.
struct CHeldElsewhere {
  // The temporary CLock followed by Unlock ends with the mutex released on this thread, so the
  // "hold" helper started next can take it.
  explicit CHeldElsewhere(const wchar_t* what) : name(UniqueName(what)) {
    owner.Create(name.c_str());
    CRunningInstanceList::CLock(&owner).Unlock();
    holder = std::make_unique<CChildProcess>(L"instance_helper.exe", L"hold " + name);
  }
  // Held is true only once the helper has started and answered "held", that is, once the other
  // process owns the mutex.
  bool Held() {
    EXPECT_TRUE(holder->Started()) << holder->StartFailure();
    return holder->Started() && holder->ReadLine() == "held";
  }

  std::wstring name;
  CRunningInstanceList owner;
  // A unique_ptr lets the helper start in the constructor body, after owner has created the name.
  std::unique_ptr<CChildProcess> holder;
};

TEST(RunningInstanceList, MutexHeldElsewhereTimesCreateOutAndDoesNotBlockClose) {
  CHeldElsewhere held(L"held");
  ASSERT_TRUE(held.Held());
  const std::wstring& name = held.name;
  CRunningInstanceList& owner = held.owner;
  CChildProcess& holder = *held.holder;

  CRunningInstanceList second;
  const auto createStart = Clock::now();
  try {
    // With the mutex owned elsewhere, Create waits and then throws. The 1900 ms floor below shows
    // that it waited about two seconds, with slack for timer granularity.
    second.Create(name.c_str());
    ADD_FAILURE() << "Create succeeded while another process held the mutex";
  } catch (const ATL::CAtlException& e) {
    EXPECT_EQ(e.m_hr, kWaitTimeout);
  }
  EXPECT_GE(MillisecondsSince(createStart), 1900);
  // After the failed Create the list holds no mutex handle.
  EXPECT_EQ(second.LockMutex(), nullptr) << "a failed Create leaves the list as it was";

  const auto closeStart = Clock::now();
  // Close also waits for the held mutex. It still returns TRUE and drops its handles, and the 30 s
  // ceiling shows it does not block until the holder lets go.
  EXPECT_TRUE(owner.Close());
  const long long closeMs = MillisecondsSince(closeStart);
  EXPECT_GE(closeMs, 1900);
  EXPECT_LT(closeMs, 30000);
  EXPECT_EQ(owner.LockMutex(), nullptr);

  // "release" lets the holder give up the mutex and exit with code 0.
  holder.WriteLine("release");
  EXPECT_EQ(holder.Wait(), 0u);
}

TEST(RunningInstanceList, OwnerThatDiedHoldingTheMutexCountsAsReleased) {
  CHeldElsewhere held(L"abandoned");
  ASSERT_TRUE(held.Held());
  const std::wstring& name = held.name;
  CRunningInstanceList& owner = held.owner;
  CChildProcess& holder = *held.holder;
  // "die" ends the helper with exit code 3 while it owns the mutex, leaving the mutex abandoned.
  holder.WriteLine("die");
  EXPECT_EQ(holder.Wait(), 3u);

  CRunningInstanceList again;
  BOOL existed = FALSE;
  const auto start = Clock::now();
  // An abandoned mutex is acquired at once instead of timing out, and the block still exists, so
  // existed comes back TRUE.
  ASSERT_NO_THROW(again.Create(name.c_str(), &existed));
  EXPECT_LT(MillisecondsSince(start), 1900) << "the abandoned mutex was waited out";
  EXPECT_TRUE(existed);
  // The lock is released before both Close calls.
  CRunningInstanceList::CLock(&again).Unlock();
  EXPECT_TRUE(again.Close());
  EXPECT_TRUE(owner.Close());
}

// The access mask of the access-allowed entry for sid, 0 when there is none.
DWORD AllowedAccess(HANDLE object, WELL_KNOWN_SID_TYPE type) {
  // Builds the SID for type, reads the object's DACL and returns the mask of the last
  // access-allowed entry for that SID. Other entry types are skipped, and 0 is returned when the
  // DACL cannot be read or is null.
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  ::CreateWellKnownSid(type, nullptr, sid, &sidSize);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return 0;
  DWORD mask = 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) break;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    // A later matching entry overwrites the mask of an earlier one.
    if (::EqualSid(&allowed->SidStart, sid)) mask = allowed->Mask;
  }
  ::LocalFree(descriptor);
  return mask;
}

TEST(RunningInstanceList, AccessListsCarryAdministratorsAndInteractiveUsers) {
  CRunningInstanceList owner;
  owner.Create(UniqueName(L"dacl").c_str());
  CRunningInstanceList::CLock lock(&owner);
  // Expected allowed masks per object for each group; 0 would mean the group has no allowed entry.
  struct {
    const char* object;
    HANDLE handle;
    DWORD administrators;
    DWORD interactive;
  } const cases[] = {
      // Interactive users observe: wait on and release the mutex, read the block,
      // wait on the event; no right to change the access lists or delete.
      {"lock mutex", owner.LockMutex(), 0x1F0001, 0x100001},
      {"shared block", owner.Mapping(), 0xF001F, 0x20004},
      {"change event", owner.ChangeEvent(), 0x1F0003, 0x100000},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE puts the object's name into every failure message in this iteration.
    SCOPED_TRACE(c.object);
    EXPECT_EQ(AllowedAccess(c.handle, WinBuiltinAdministratorsSid), c.administrators);
    EXPECT_EQ(AllowedAccess(c.handle, WinInteractiveSid), c.interactive);
  }
}

// The rights a handle was opened with.
ACCESS_MASK GrantedAccess(HANDLE handle) {
  PUBLIC_OBJECT_BASIC_INFORMATION info{};
  ULONG length = 0;
  // On failure the function returns all bits set, so a comparison with any narrow expected mask
  // fails.
  if (::NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, &length) != 0) return ~0u;
  return info.GrantedAccess;
}

// Wine does not check the access lists of named objects, so an observer that asks
// for more than interactive users get would open here and fail on Windows: what
// its handles were opened with is checked against what the lists give them.
TEST(RunningInstanceList, AnObserverAsksForNoMoreThanInteractiveUsersAreGiven) {
  const std::wstring name = UniqueName(L"observer rights");
  CRunningInstanceList owner;
  owner.Create(name.c_str());
  CRunningInstanceList::CLock(&owner).Unlock();

  CRunningInstanceList observer;
  ASSERT_TRUE(observer.Open(name.c_str()));
  CRunningInstanceList::CLock lock(&observer);
  struct {
    const char* object;
    HANDLE observed;
    HANDLE owned;
    ACCESS_MASK needed;
  } const cases[] = {
      {"lock mutex", observer.LockMutex(), owner.LockMutex(), SYNCHRONIZE | MUTEX_MODIFY_STATE},
      {"shared block", observer.Mapping(), owner.Mapping(), FILE_MAP_READ},
      {"change event", observer.ChangeEvent(), owner.ChangeEvent(), SYNCHRONIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    ASSERT_NE(c.observed, nullptr);
    // The interactive mask is read through the owner's handle. The observer's handle carries only
    // the rights listed, not the right to read the access list.
    const ACCESS_MASK interactive = AllowedAccess(c.owned, WinInteractiveSid);
    const ACCESS_MASK granted = GrantedAccess(c.observed);
    // Exact equality shows the observer asks for precisely the rights it needs; the next check
    // shows every one of them is within what interactive users are allowed.
    EXPECT_EQ(granted, c.needed) << std::hex << "asked for 0x" << granted;
    EXPECT_EQ(granted & ~interactive, 0u)
        << std::hex << "asked for 0x" << granted << ", interactive users get 0x" << interactive;
  }
}

TEST(RunningInstanceList, RegistryDwordHelpers) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Mirovane Tests\\dword", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD seven = 7;
  ::RegSetValueExW(key, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4);
  ::RegSetValueExW(key, L"text", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"7"), 4);
  DWORD value = 0;
  EXPECT_TRUE(ATL::QueryRegistryDword(key, L"number", &value));
  EXPECT_EQ(value, 7u);
  // A REG_SZ value is refused with ERROR_INVALID_DATA as the last error.
  EXPECT_FALSE(ATL::QueryRegistryDword(key, L"text", &value));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // ReadRegistryDword opens the key itself; a missing key gives false with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(ATL::ReadRegistryDword(HKEY_CURRENT_USER, L"Software\\Mirovane Tests\\none",
                                      L"number", &value));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ::RegCloseKey(key);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Mirovane Tests\\dword");

  char a[] = "abcd", b[] = "wxyz";
  // Only the 4 given bytes are exchanged, so each terminating NUL stays where it was.
  ATL::SwapMemory(a, 4, b);
  EXPECT_STREQ(a, "wxyz");
  EXPECT_STREQ(b, "abcd");
  // Swapping a buffer with itself leaves its contents unchanged.
  ATL::SwapMemory(a, 4, a);
  EXPECT_STREQ(a, "wxyz");
}

}  // namespace
