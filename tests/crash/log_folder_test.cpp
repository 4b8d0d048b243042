// The report log's folder: links in place of the folder or the file, and a
// folder that another user made beforehand.
#include "support/crash/log_folder.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/crash/report_log_file.h"
#include "tests/crash/crash_test_files.h"

namespace {

using UnixFileName = char*(CDECL*)(const wchar_t*);
using DosFileName = wchar_t*(CDECL*)(const char*);

template <typename F>
F WineCall(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
}

bool UnderWine() { return WineCall<UnixFileName>("wine_get_unix_file_name") != nullptr; }

std::string UnixPath(const std::wstring& path) {
  char* name = WineCall<UnixFileName>("wine_get_unix_file_name")(path.c_str());
  if (!name) return {};
  std::string result = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

// Waits, with a generous limit, until the condition holds.
template <typename Condition>
bool PollFor(Condition condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    ::Sleep(10);
  }
  return condition();
}

// Starts a Unix program under Wine, which gives no handle to wait on: the
// caller polls for its effect.
bool StartUnix(const char* program, const std::vector<std::string>& arguments) {
  wchar_t* dosName = WineCall<DosFileName>("wine_get_dos_file_name")(program);
  if (!dosName) return false;
  std::wstring line = L"\"" + std::wstring(dosName) + L"\"";
  for (const std::string& argument : arguments)
    line += L" \"" + std::wstring(argument.begin(), argument.end()) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(dosName, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
  ::HeapFree(::GetProcessHeap(), 0, dosName);
  if (process.hThread) ::CloseHandle(process.hThread);
  if (process.hProcess) ::CloseHandle(process.hProcess);
  return started != FALSE;
}

// Whether the name is there: a link itself, not its target (Wine shows no
// link whose target is missing).
bool Exists(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return true;
}

// A symbolic link to target. Wine 8 makes none itself (CreateSymbolicLinkW does
// nothing, and FSCTL_SET_REPARSE_POINT, which makes a junction, is not
// supported): a Unix link stands in, which Wine follows as Windows follows a
// junction or a link opened without FILE_FLAG_OPEN_REPARSE_POINT.
bool MakeLink(const std::wstring& target, const std::wstring& link) {
  return StartUnix("/bin/ln", {"-s", UnixPath(target), UnixPath(link)}) &&
         PollFor([&] { return Exists(link); });
}

// A fresh folder in the temporary folder, removed with all it holds (links are
// removed, never followed).
class CTempFolder {
 public:
  CTempFolder() {
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    m_path = std::wstring(temp) + L"log-folder-" + std::to_wstring(::GetCurrentProcessId()) +
             L"-" + std::to_wstring(++counter);
    ::CreateDirectoryW(m_path.c_str(), nullptr);
  }
  ~CTempFolder() {
    if (StartUnix("/bin/rm", {"-rf", UnixPath(m_path)})) PollFor([&] { return !Exists(m_path); });
  }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;
  std::wstring operator/(const wchar_t* name) const { return m_path + L"\\" + name; }

 private:
  std::wstring m_path;
};

std::vector<DWORD> g_pauses;

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pauses.clear();
    SetReportLogClock(nullptr, [](DWORD ms) { g_pauses.push_back(ms); });
  }
  void TearDown() override {
    SetLogFolderSecurityCalls(nullptr, nullptr);
    SetReportLogClock(nullptr, nullptr);
    SetLogFilePath(L"");
  }
};

// Mended: the log's folder and file were opened by name, following a link in
// any part but the last, and housekeeping deleted by name. A link in place of
// the folder, a link or a second name in place of the file carried the
// service's writes, cuts and deletes into a file of someone else's choosing.
TEST_F(LogFolderTest, LinkInPlaceOfFolderOrFileIsNeverWrittenCutOrDeleted) {
  if (!UnderWine()) GTEST_SKIP() << "links are made with Unix links under Wine";
  enum class Link { kFolder, kFile, kFileNamingNoFile, kSecondName };
  struct Step {
    const char* what;
    double ageHours;
    bool flush;
  } const steps[] = {
      {"a report", 1, true},
      {"housekeeping a large file", 1, false},
      {"housekeeping an old file", 15 * 24, false},
  };
  struct Kind {
    Link link;
    const char* what;
  } const kinds[] = {
      {Link::kFolder, "a link in place of the folder"},
      {Link::kFile, "a link in place of the file"},
      {Link::kFileNamingNoFile, "a link to no file in place of the file"},
      {Link::kSecondName, "a second name in place of the file"},
  };
  const std::string content = CountingText(2097153);
  for (const Kind& kind : kinds) {
    const Link link = kind.link;
    for (const Step& step : steps) {
      const std::string what = std::string(kind.what) + ", " + step.what;
      CTempFolder root;
      const std::wstring victims = root / L"victims", logs = root / L"logs";
      const std::wstring victim = victims + L"\\crash_tests.log";
      const std::wstring logFile = logs + L"\\crash_tests.log";
      ASSERT_TRUE(::CreateDirectoryW(victims.c_str(), nullptr));
      WriteWholeFile(victim, content, step.ageHours);
      if (link == Link::kFolder) {
        ASSERT_TRUE(MakeLink(victims, logs)) << what;
      } else {
        ASSERT_TRUE(::CreateDirectoryW(logs.c_str(), nullptr));
        if (link == Link::kSecondName) {
          ASSERT_TRUE(::CreateHardLinkW(logFile.c_str(), victim.c_str(), nullptr)) << what;
        } else {
          ASSERT_TRUE(MakeLink(victim, logFile)) << what;
        }
        if (link == Link::kFileNamingNoFile) {
          ASSERT_TRUE(::DeleteFileW(victim.c_str()));
        }
      }
      SetLogFilePath(logFile);
      if (step.flush) {
        EXPECT_FALSE(FlushReportText("report\r\n", 8)) << what;
      } else {
        EXPECT_FALSE(HousekeepLogFile()) << what;
      }
      // Wine shows no name for a link whose target is missing.
      if (link == Link::kFileNamingNoFile) {
        EXPECT_FALSE(Exists(victim)) << what << ": the link made its file";
      } else {
        EXPECT_TRUE(ReadWholeFile(victim) == content) << what << ": the other file changed";
        EXPECT_TRUE(Exists(link == Link::kFolder ? logs : logFile)) << what << ": the link is gone";
      }
      SetLogFilePath(L"");
    }
  }
}

// What the security calls see of the folder: its owner, and what was set.
struct COwnerRecord {
  std::wstring owner;
  DWORD readAnswer = ERROR_SUCCESS;
  DWORD administratorsAnswer = ERROR_SUCCESS;  // to an owner change to Administrators
  DWORD systemAnswer = ERROR_SUCCESS;          // to one to Local System
  SECURITY_INFORMATION lastSet = 0;
} g_owner;

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result = text;
  ::LocalFree(text);
  return result;
}

DWORD WINAPI ReadOwner(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*, PACL*,
                       PACL*, PSECURITY_DESCRIPTOR* descriptor) {
  if (g_owner.readAnswer != ERROR_SUCCESS) return g_owner.readAnswer;
  const std::wstring sddl = L"O:" + g_owner.owner;
  BOOL defaulted = FALSE;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              descriptor, nullptr) ||
      !::GetSecurityDescriptorOwner(*descriptor, owner, &defaulted))
    return ::GetLastError();
  return ERROR_SUCCESS;
}

// Records an owner change; the access list goes to the folder itself.
DWORD WINAPI SetOwner(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                      PSID group, PACL dacl, PACL sacl) {
  g_owner.lastSet = what;
  if (what & OWNER_SECURITY_INFORMATION) {
    const std::wstring wanted = SidText(owner);
    const DWORD answer = wanted == L"S-1-5-32-544" ? g_owner.administratorsAnswer
                         : wanted == L"S-1-5-18"   ? g_owner.systemAnswer
                                                   : ERROR_INVALID_OWNER;
    if (answer != ERROR_SUCCESS) return answer;
    g_owner.owner = wanted;
  }
  return ::SetSecurityInfo(handle, type, what & ~OWNER_SECURITY_INFORMATION, nullptr, group, dacl,
                           sacl);
}

std::wstring ProcessUser() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  DWORD size = 0;
  const BOOL read = ::GetTokenInformation(token, TokenUser, user, sizeof user, &size);
  ::CloseHandle(token);
  return read ? SidText(reinterpret_cast<TOKEN_USER*>(user)->User.Sid) : std::wstring();
}

// Mended: a folder that another user made before the program kept that user
// as its owner, who may change its access list again at any time, and the log
// file they may have left there. The folder is used only once its owner is
// Local System or Administrators, made so when the process may, and another
// user's file goes first; otherwise no report goes there, and no attempt is
// made.
TEST_F(LogFolderTest, FolderOfAnotherOwnerIsTakenOverOrRefused) {
  SetLogFilePath(L"");
  const std::wstring path = GetLogFilePath();
  ASSERT_FALSE(path.empty());
  const std::wstring self = ProcessUser();
  ASSERT_FALSE(self.empty());
  const wchar_t* kUser = L"S-1-5-21-1-2-3-1001";
  const wchar_t* kSystem = L"S-1-5-18";
  const wchar_t* kAdministrators = L"S-1-5-32-544";
  struct Case {
    const char* what;
    const wchar_t* owner;
    DWORD readAnswer, administratorsAnswer, systemAnswer;
    const wchar_t* ownerLeft;  // null: refused
    bool fileKept;
  } const cases[] = {
      {"another user's", kUser, 0, 0, 0, kAdministrators, false},
      {"the Users group's", L"S-1-5-32-545", 0, 0, 0, kAdministrators, false},
      {"this process's user's", self.c_str(), 0, 0, 0, kAdministrators, true},
      {"Local System's", kSystem, 0, 0, 0, kSystem, true},
      {"the Administrators'", kAdministrators, 0, 0, 0, kAdministrators, true},
      {"another user's, Administrators no owner here", kUser, 0, ERROR_INVALID_OWNER, 0, kSystem,
       false},
      {"another user's, kept", kUser, 0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, nullptr, true},
      {"an owner that cannot be read", kUser, ERROR_ACCESS_DENIED, 0, 0, nullptr, true},
  };
  SetLogFolderSecurityCalls(ReadOwner, SetOwner);
  for (const Case& c : cases) {
    WriteWholeFile(path, "left\r\n", 1);
    g_owner = {c.owner, c.readAnswer, c.administratorsAnswer, c.systemAnswer, 0};
    g_pauses.clear();
    SetLogFilePath(L"");
    EXPECT_EQ(g_owner.owner, c.ownerLeft ? c.ownerLeft : c.owner) << c.what;
    const std::string before = c.fileKept ? "left\r\n" : "";
    if (c.ownerLeft) {
      EXPECT_EQ(GetLogFilePath(), path) << c.what;
      EXPECT_TRUE(g_owner.lastSet & PROTECTED_DACL_SECURITY_INFORMATION) << c.what;
      EXPECT_TRUE(FlushReportText("taken\r\n", 7)) << c.what;
      EXPECT_EQ(ReadWholeFile(path), before + "taken\r\n") << c.what;
    } else {
      EXPECT_EQ(GetLogFilePath(), L"") << c.what;
      EXPECT_FALSE(FlushReportText("refused\r\n", 9)) << c.what;
      EXPECT_EQ(g_pauses.size(), 0u) << c.what;
      EXPECT_EQ(ReadWholeFile(path), before) << c.what;
    }
  }
  ::DeleteFileW(path.c_str());
}

}  // namespace
