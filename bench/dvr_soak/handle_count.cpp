// Prints "<pid> <handles> <threads> <private bytes>" for every running Windows
// process whose image name is the argument (case-insensitive), as the system's
// process list reports them; a handle count of -1 when it is not there.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <vector>

namespace {

// The part of the process record this tool reads; the layout of the
// documented SYSTEM_PROCESS_INFORMATION, spelled out where winternl.h leaves it
// reserved.
struct CProcessRecord {
  ULONG NextEntryOffset;
  ULONG NumberOfThreads;
  BYTE Reserved1[48];
  UNICODE_STRING ImageName;
  LONG BasePriority;
  HANDLE UniqueProcessId;
  HANDLE InheritedFromUniqueProcessId;
  ULONG HandleCount;
  ULONG SessionId;
  ULONG_PTR PageDirectoryBase;
  SIZE_T PeakVirtualSize;
  SIZE_T VirtualSize;
  ULONG PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
  SIZE_T PrivatePageCount;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: handle_count IMAGE.exe\n");
    return 2;
  }
  std::vector<BYTE> buffer(1 << 20);
  ULONG needed = 0;
  NTSTATUS status;
  while ((status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                            static_cast<ULONG>(buffer.size()), &needed)) ==
         static_cast<NTSTATUS>(0xC0000004L))  // STATUS_INFO_LENGTH_MISMATCH
    buffer.resize(buffer.size() * 2);
  if (status < 0) {
    std::fprintf(stderr, "NtQuerySystemInformation: 0x%08lx\n", static_cast<unsigned long>(status));
    return 1;
  }
  int found = 0;
  for (size_t offset = 0;;) {
    const auto* record = reinterpret_cast<const CProcessRecord*>(buffer.data() + offset);
    const UNICODE_STRING& name = record->ImageName;
    if (name.Buffer && _wcsnicmp(name.Buffer, argv[1], name.Length / sizeof(wchar_t)) == 0 &&
        wcslen(argv[1]) == name.Length / sizeof(wchar_t)) {
      const DWORD pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record->UniqueProcessId));
      // Cross-check with the per-process call where the process can be opened.
      DWORD handles = record->HandleCount;
      if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        DWORD own = 0;
        if (GetProcessHandleCount(process, &own)) handles = own;
        CloseHandle(process);
      }
      std::printf("%lu %lu %lu %llu\n", static_cast<unsigned long>(pid),
                  static_cast<unsigned long>(handles),
                  static_cast<unsigned long>(record->NumberOfThreads),
                  static_cast<unsigned long long>(record->PrivatePageCount));
      ++found;
    }
    if (!record->NextEntryOffset) break;
    offset += record->NextEntryOffset;
  }
  return found ? 0 : 3;
}
