// The report log's folder: links in place of the folder or the file, a folder
// that another user made beforehand, and a log file of another owner.
#include "support/crash/log_folder.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "support/crash/report_log_file.h"
#include "tests/common/process_start.h"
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

// Starts a Unix program under Wine, which gives no handle to wait on (nor any
// to close): the caller polls for its effect.
bool StartUnix(const char* program, const std::vector<std::string>& arguments) {
  wchar_t* dosName = WineCall<DosFileName>("wine_get_dos_file_name")(program);
  if (!dosName) return false;
  std::wstring line = L"\"" + std::wstring(dosName) + L"\"";
  for (const std::string& argument : arguments)
    line += L" \"" + std::wstring(argument.begin(), argument.end()) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  testing_process::CStartFailure failure;
  const bool started =
      testing_process::StartProcess(dosName, line, FALSE, 0, startup, process, &failure);
  ::HeapFree(::GetProcessHeap(), 0, dosName);
  if (!started) ADD_FAILURE() << failure.text;
  // Never closed: for a Unix program Wine 8 fills them from memory it never
  // set, and closing such a value closed this process's standard output.
  return started;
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

// What the report log does to its file: writes a report, and cuts a large file
// or deletes an old one in its start-up housekeeping.
struct CFileStep {
  const char* what;
  double ageHours;
  bool flush;
};
const CFileStep kFileSteps[] = {
    {"a report", 1, true},
    {"housekeeping a large file", 1, false},
    {"housekeeping an old file", 15 * 24, false},
};

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pauses.clear();
    SetReportLogClock(nullptr, [](DWORD ms) { g_pauses.push_back(ms); });
  }
  void TearDown() override {
    SetLogFolderCalls({});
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
    for (const CFileStep& step : kFileSteps) {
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

// A file's or folder's identity, which a move keeps.
struct CFileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const CFileId& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
  bool operator!=(const CFileId& other) const { return !(*this == other); }
};

bool IdOf(HANDLE handle, CFileId* id) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return false;
  *id = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  return true;
}

CFileId IdOfPath(const std::wstring& path) {
  CFileId id;
  HANDLE handle = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return id;
  IdOf(handle, &id);
  ::CloseHandle(handle);
  return id;
}

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result = text;
  ::LocalFree(text);
  return result;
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

const wchar_t kUser[] = L"S-1-5-21-1-2-3-1001";
const wchar_t kUsersGroup[] = L"S-1-5-32-545";
const wchar_t kSystem[] = L"S-1-5-18";
const wchar_t kAdministrators[] = L"S-1-5-32-544";

// What the program's security and move calls see and do. Wine gives every file
// the one user as its owner: a test names the folders and files that another
// owns instead.
struct CSecurityFake {
  std::vector<std::pair<CFileId, std::wstring>> owners;
  DWORD readAnswer = ERROR_SUCCESS;  // to every owner read
  SECURITY_INFORMATION lastSet = 0;
  std::wstring accessSet;                 // the access list last set, as SDDL
  std::vector<std::wstring> foldersMade;  // the access list of each folder made
  std::vector<std::wstring> filesMade;    // the access list of each file made
  std::vector<std::wstring> moves;        // the names asked for
  DWORD moveAnswer = ERROR_SUCCESS;       // a failure to answer each move with
  int namesTaken = 0;                     // so many names asked for are made first
  std::wstring madeMeanwhile;             // a path where another user makes a folder after a move
} g_fake;

void OwnedBy(const std::wstring& path, const std::wstring& owner) {
  const CFileId id = IdOfPath(path);
  ASSERT_NE(id, CFileId{}) << "no such file or folder";
  g_fake.owners.emplace_back(id, owner);
}

DWORD WINAPI ReadOwner(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner,
                       PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (g_fake.readAnswer != ERROR_SUCCESS) return g_fake.readAnswer;
  CFileId id;
  if (IdOf(handle, &id)) {
    for (const auto& known : g_fake.owners) {
      if (known.first != id) continue;
      const std::wstring sddl = L"O:" + known.second;
      BOOL defaulted = FALSE;
      if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  descriptor, nullptr) ||
          !::GetSecurityDescriptorOwner(*descriptor, owner, &defaulted))
        return ::GetLastError();
      return ERROR_SUCCESS;
    }
  }
  return ::GetSecurityInfo(handle, type, what, owner, group, dacl, sacl, descriptor);
}

std::wstring DescriptorText(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION what) {
  LPWSTR text = nullptr;
  if (!descriptor || !::ConvertSecurityDescriptorToStringSecurityDescriptorW(
                         descriptor, SDDL_REVISION_1, what, &text, nullptr))
    return L"(none)";
  std::wstring result = text;
  ::LocalFree(text);
  return result;
}

// The access list of the SDDL text in the form the fakes record it.
std::wstring AccessList(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
    return L"(not made)";
  std::wstring text = DescriptorText(descriptor, DACL_SECURITY_INFORMATION);
  ::LocalFree(descriptor);
  return text;
}

std::wstring AccessListGiven(const SECURITY_ATTRIBUTES* attributes) {
  return DescriptorText(attributes ? attributes->lpSecurityDescriptor : nullptr,
                        DACL_SECURITY_INFORMATION);
}

DWORD WINAPI SetAccess(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                       PSID group, PACL dacl, PACL sacl) {
  g_fake.lastSet = what;
  SECURITY_DESCRIPTOR set{};
  ::InitializeSecurityDescriptor(&set, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&set, TRUE, dacl, FALSE);
  if (what & PROTECTED_DACL_SECURITY_INFORMATION)
    ::SetSecurityDescriptorControl(&set, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  g_fake.accessSet = DescriptorText(&set, DACL_SECURITY_INFORMATION);
  return ::SetSecurityInfo(handle, type, what, owner, group, dacl, sacl);
}

BOOL WINAPI MakeFolder(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  const BOOL made = ::CreateDirectoryW(path, attributes);
  const DWORD error = ::GetLastError();
  if (made) g_fake.foldersMade.push_back(AccessListGiven(attributes));
  ::SetLastError(error);
  return made;
}

HANDLE WINAPI OpenOrMakeFile(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                             HANDLE model) {
  HANDLE file = ::CreateFileW(path, access, share, attributes, disposition, flags, model);
  const DWORD error = ::GetLastError();
  if (file != INVALID_HANDLE_VALUE && disposition == CREATE_NEW)
    g_fake.filesMade.push_back(AccessListGiven(attributes));
  ::SetLastError(error);
  return file;
}

BOOL WINAPI Move(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS type, LPVOID information, DWORD size) {
  const auto* rename = static_cast<const FILE_RENAME_INFO*>(information);
  const std::wstring name(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
  g_fake.moves.push_back(name);
  if (g_fake.moveAnswer != ERROR_SUCCESS) {
    ::SetLastError(g_fake.moveAnswer);
    return FALSE;
  }
  if (static_cast<int>(g_fake.moves.size()) <= g_fake.namesTaken)
    ::CreateDirectoryW(name.c_str(), nullptr);
  const BOOL moved = ::SetFileInformationByHandle(handle, type, information, size);
  if (moved && !g_fake.madeMeanwhile.empty()) {
    const DWORD error = ::GetLastError();
    if (::CreateDirectoryW(g_fake.madeMeanwhile.c_str(), nullptr))
      OwnedBy(g_fake.madeMeanwhile, kUser);
    ::SetLastError(error);
  }
  return moved;
}

void UseFakes() {
  CLogFolderCalls calls;
  calls.getSecurity = ReadOwner;
  calls.setSecurity = SetAccess;
  calls.move = Move;
  calls.makeFolder = MakeFolder;
  calls.openFile = OpenOrMakeFile;
  SetLogFolderCalls(calls);
}

// The folders beside this one that a move aside may have made.
std::vector<std::wstring> Beside(const std::wstring& folder) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data{};
  HANDLE search = ::FindFirstFileW((folder + L".moved-*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return found;
  const std::wstring parent = folder.substr(0, folder.find_last_of(L'\\') + 1);
  do {
    found.push_back(parent + data.cFileName);
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
  return found;
}

// Removes those folders and the files in them.
void RemoveBeside(const std::wstring& folder) {
  for (const std::wstring& moved : Beside(folder)) {
    WIN32_FIND_DATAW data{};
    HANDLE search = ::FindFirstFileW((moved + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          ::DeleteFileW((moved + L"\\" + data.cFileName).c_str());
      } while (::FindNextFileW(search, &data));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(moved.c_str());
  }
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Mended: a folder that another user made before the program first ran was
// taken over, its owner changed and its access list set; but a handle that
// the user kept open with owner and access-list rights let them give
// themselves access again, replace the log file and read or delete every
// report from then on.
// Now a folder that neither Local System, Administrators nor the process's
// user owns is never used: it is moved aside, through the handle checked, to
// a name beside it (the next name while one is taken), and a new folder is
// made with the program's own protected access list, as is the new log file.
TEST_F(LogFolderTest, FolderOfAnotherOwnerIsMovedAsideForANewOne) {
  SetLogFilePath(L"");
  const std::wstring path = GetLogFilePath();
  ASSERT_FALSE(path.empty());
  const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  const std::wstring self = ProcessUser();
  ASSERT_FALSE(self.empty());
  RemoveBeside(folder);
  struct Case {
    const char* what;
    const wchar_t* owner;
    int namesTaken;
    bool moved;
  } const cases[] = {
      {"another user's", kUser, 0, true},
      {"the Users group's", kUsersGroup, 0, true},
      {"another user's, the first name beside it taken", kUser, 1, true},
      {"another user's, three names beside it taken", kUser, 3, true},
      {"this process's user's", self.c_str(), 0, false},
      {"Local System's", kSystem, 0, false},
      {"the Administrators'", kAdministrators, 0, false},
  };
  CTempLogFile elsewhere;
  UseFakes();
  for (const Case& c : cases) {
    SetLogFilePath(elsewhere.Path());  // the program holds its folder no more
    g_fake = {};
    WriteWholeFile(path, "left\r\n", 1);
    OwnedBy(folder, c.owner);
    g_fake.namesTaken = c.namesTaken;
    const CFileId before = IdOfPath(folder);
    g_pauses.clear();
    SetLogFilePath(L"");
    EXPECT_EQ(GetLogFilePath(), path) << c.what;
    EXPECT_TRUE(FlushReportText("report\r\n", 8)) << c.what;
    EXPECT_EQ(g_pauses.size(), 0u) << c.what;
    if (c.moved) {
      ASSERT_EQ(g_fake.moves.size(), static_cast<size_t>(c.namesTaken + 1)) << c.what;
      for (size_t i = 0; i < g_fake.moves.size(); ++i) {
        EXPECT_EQ(g_fake.moves[i].rfind(folder + L".moved-", 0), 0u) << c.what << ": not beside it";
        for (size_t j = 0; j < i; ++j) EXPECT_NE(g_fake.moves[i], g_fake.moves[j]) << c.what;
      }
      const std::wstring moved = g_fake.moves.back();
      EXPECT_EQ(IdOfPath(moved), before) << c.what << ": not moved there";
      EXPECT_EQ(ReadWholeFile(moved + L"\\crash_tests.log"), "left\r\n") << c.what;
      EXPECT_EQ(Beside(folder).size(), g_fake.moves.size()) << c.what;
      EXPECT_NE(IdOfPath(folder), before) << c.what << ": no new folder";
      EXPECT_EQ(g_fake.foldersMade, std::vector<std::wstring>{AccessList(kLogFolderSecurity)})
          << c.what;
      EXPECT_EQ(ReadWholeFile(path), "report\r\n") << c.what;
      EXPECT_EQ(g_fake.filesMade, std::vector<std::wstring>{AccessList(kLogFileSecurity)})
          << c.what;
    } else {
      EXPECT_TRUE(g_fake.moves.empty()) << c.what;
      EXPECT_EQ(IdOfPath(folder), before) << c.what;
      EXPECT_TRUE(g_fake.foldersMade.empty()) << c.what;
      EXPECT_TRUE(g_fake.lastSet & PROTECTED_DACL_SECURITY_INFORMATION) << c.what;
      EXPECT_EQ(Narrow(g_fake.accessSet), Narrow(AccessList(kLogFolderSecurity))) << c.what;
      EXPECT_EQ(ReadWholeFile(path), "left\r\nreport\r\n") << c.what;
    }
    RemoveBeside(folder);
  }
  ::DeleteFileW(path.c_str());
}

// A folder of another owner that cannot be moved aside, or whose place another
// folder takes meanwhile, gets no reports, and they cost no attempts; nothing
// in it is written, cut or deleted. Nor is a folder whose owner cannot be read
// moved.
TEST_F(LogFolderTest, FolderOfAnotherOwnerNotMovedGetsNoReports) {
  SetLogFilePath(L"");
  const std::wstring path = GetLogFilePath();
  ASSERT_FALSE(path.empty());
  const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  RemoveBeside(folder);
  struct Case {
    const char* what;
    DWORD readAnswer, moveAnswer;
    int namesTaken;
    bool madeMeanwhile;
    size_t moves;
  } const cases[] = {
      {"the move refused", 0, ERROR_ACCESS_DENIED, 0, false, 1},
      {"the move failing at once", 0, ERROR_SHARING_VIOLATION, 0, false, 1},
      {"every name beside it taken", 0, 0, kLogFolderMoveNames + 1, false,
       static_cast<size_t>(kLogFolderMoveNames)},
      {"an owner that cannot be read", ERROR_ACCESS_DENIED, 0, 0, false, 0},
      {"another folder made in its place meanwhile", 0, 0, 0, true, 1},
  };
  CTempLogFile elsewhere;
  UseFakes();
  const std::string content = CountingText(2097153);
  for (const Case& c : cases) {
    SetLogFilePath(elsewhere.Path());
    g_fake = {};
    WriteWholeFile(path, content, 15 * 24);
    OwnedBy(folder, kUser);
    const CFileId before = IdOfPath(folder);
    g_fake.readAnswer = c.readAnswer;
    g_fake.moveAnswer = c.moveAnswer;
    g_fake.namesTaken = c.namesTaken;
    if (c.madeMeanwhile) g_fake.madeMeanwhile = folder;
    g_pauses.clear();
    SetLogFilePath(L"");
    EXPECT_EQ(GetLogFilePath(), L"") << c.what;
    EXPECT_FALSE(FlushReportText("refused\r\n", 9)) << c.what;
    EXPECT_FALSE(HousekeepLogFile()) << c.what;
    EXPECT_EQ(g_pauses.size(), 0u) << c.what;
    EXPECT_EQ(g_fake.moves.size(), c.moves) << c.what;
    if (c.madeMeanwhile) {
      ASSERT_EQ(g_fake.moves.size(), 1u) << c.what;
      EXPECT_EQ(IdOfPath(g_fake.moves[0]), before) << c.what;
      EXPECT_TRUE(ReadWholeFile(g_fake.moves[0] + L"\\crash_tests.log") == content) << c.what;
      EXPECT_FALSE(Exists(path)) << c.what << ": a file made in the other folder";
    } else {
      EXPECT_EQ(IdOfPath(folder), before) << c.what;
      EXPECT_TRUE(ReadWholeFile(path) == content) << c.what << ": the file changed";
    }
    RemoveBeside(folder);
  }
  ::DeleteFileW(path.c_str());
}

// Mended: the log file's owner was never looked at: one that another user
// put in the folder (through a handle to the folder kept from before it was
// taken over) was written and cut. Now a file that neither Local System,
// Administrators nor the process's user owns is never written, cut or
// deleted, in the program's folder as in another, and costs no attempts.
TEST_F(LogFolderTest, LogFileOfAnotherOwnerIsNeverWrittenCutOrDeleted) {
  const std::wstring self = ProcessUser();
  struct Owner {
    const char* what;
    const wchar_t* sid;
    bool ours;
  } const owners[] = {
      {"another user's", kUser, false},
      {"the Users group's", kUsersGroup, false},
      {"Local System's", kSystem, true},
      {"the Administrators'", kAdministrators, true},
      {"this process's user's", self.c_str(), true},
  };
  const std::string content = CountingText(2097153);
  UseFakes();
  for (const bool own : {false, true}) {
    for (const Owner& owner : owners) {
      for (const CFileStep& step : kFileSteps) {
        const std::string what = std::string(own ? "the program's folder, " : "a folder, ") +
                                 owner.what + ", " + step.what;
        CTempFolder root;
        std::wstring logFile = root / L"crash_tests.log";
        if (own) {
          SetLogFilePath(L"");
          logFile = GetLogFilePath();
          ASSERT_FALSE(logFile.empty());
        }
        g_fake = {};
        WriteWholeFile(logFile, content, step.ageHours);
        OwnedBy(logFile, owner.sid);
        if (!own) SetLogFilePath(logFile);
        g_pauses.clear();
        if (step.flush) {
          EXPECT_EQ(FlushReportText("report\r\n", 8) != FALSE, owner.ours) << what;
        } else {
          EXPECT_EQ(HousekeepLogFile() != FALSE, owner.ours) << what;
        }
        EXPECT_EQ(g_pauses.size(), 0u) << what;
        if (!owner.ours) {
          EXPECT_TRUE(ReadWholeFile(logFile) == content) << what << ": the file changed";
        } else if (step.flush) {
          EXPECT_EQ(ReadWholeFile(logFile).size(), 1048576u) << what << ": not written and cut";
        } else if (step.ageHours > 24) {
          EXPECT_FALSE(Exists(logFile)) << what << ": not deleted";
        } else {
          EXPECT_EQ(ReadWholeFile(logFile).size(), 1048576u) << what << ": not cut";
        }
        SetLogFilePath(L"");
        ::DeleteFileW(logFile.c_str());
      }
    }
  }
}

// Mended: the log file was made with the access list that its folder passed
// on, which in a folder of another owner is that owner's to choose. Now it is
// made with a protected list of its own, for Local System and Administrators
// alone. Wine stores no access list (it reads one back from the Unix mode):
// the one given to CreateFileW is read.
TEST_F(LogFolderTest, LogFileIsMadeWithItsOwnProtectedAccessList) {
  CTempFolder root;
  const std::wstring logFile = root / L"crash_tests.log";
  UseFakes();
  g_fake = {};
  SetLogFilePath(logFile);
  EXPECT_TRUE(FlushReportText("first\r\n", 7));
  EXPECT_TRUE(FlushReportText("second\r\n", 8));
  EXPECT_EQ(ReadWholeFile(logFile), "first\r\nsecond\r\n");
  ASSERT_EQ(g_fake.filesMade.size(), 1u);
  EXPECT_EQ(Narrow(g_fake.filesMade[0]), Narrow(AccessList(kLogFileSecurity)));
  EXPECT_EQ(g_fake.filesMade[0].rfind(L"D:P(", 0), 0u) << "not protected";
  SetLogFilePath(L"");
}

}  // namespace
