// Prints "<pid> <handles> <threads> <private bytes>" for every running Windows
// process whose image name is the argument (case-insensitive). The handles are
// counted in the system's handle table, which Wine keeps (its per-process
// handle count reads 0); the threads and bytes come from the process list.
// With --types, the handles per object type index follow on stderr.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <vector>

#include "support/handle_table.h"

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

// The system information of the class; empty on a failure, which is told.
std::vector<BYTE> Query(SYSTEM_INFORMATION_CLASS kind) {
  NTSTATUS status = 0;
  std::vector<BYTE> buffer = support::QuerySystemInformation(kind, &status);
  if (buffer.empty())
    std::fprintf(stderr, "NtQuerySystemInformation(%d): 0x%08lx\n", static_cast<int>(kind),
                 static_cast<unsigned long>(status));
  return buffer;
}

// Handles owned by pid in the system's handle table; -1 when it cannot be read.
// With byType, the count of each object type follows on stderr.
long CountHandles(DWORD pid, bool byType) {
  std::vector<support::CHandleEntry> entries;
  if (!support::ReadHandleTable(pid, entries)) return -1;
  const long owned = static_cast<long>(entries.size());
  std::map<USHORT, std::pair<long, HANDLE>> types;  // count and one handle of the type
  for (const support::CHandleEntry& entry : entries) {
    auto& type = types[entry.ObjectTypeIndex];
    ++type.first;
    type.second = reinterpret_cast<HANDLE>(entry.HandleValue);
  }
  if (!byType) return owned;
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
  for (const auto& type : types) {
    // The type's name, through a copy of one of its handles.
    wchar_t name[128] = L"?";
    HANDLE copy = nullptr;
    if (process && DuplicateHandle(process, type.second.second, GetCurrentProcess(), &copy, 0,
                                   FALSE, DUPLICATE_SAME_ACCESS)) {
      alignas(8) BYTE info[1024];
      ULONG length = 0;
      if (NtQueryObject(copy, ObjectTypeInformation, info, sizeof info, &length) >= 0) {
        const auto* text = reinterpret_cast<const UNICODE_STRING*>(info);
        _snwprintf(name, 127, L"%.*ls", static_cast<int>(text->Length / sizeof(wchar_t)),
                   text->Buffer);
      }
      CloseHandle(copy);
    }
    std::fwprintf(stderr, L"%ls: %ld\n", name, type.second.first);
  }
  if (process) CloseHandle(process);
  return owned;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool byType = argc == 3 && wcscmp(argv[2], L"--types") == 0;
  if (argc != 2 && !byType) {
    std::fprintf(stderr, "usage: handle_count IMAGE.exe [--types]\n");
    return 2;
  }
  const std::vector<BYTE> processes = Query(SystemProcessInformation);
  if (processes.empty()) return 1;
  int found = 0;
  for (size_t offset = 0;;) {
    const auto* record = reinterpret_cast<const CProcessRecord*>(processes.data() + offset);
    const UNICODE_STRING& name = record->ImageName;
    if (name.Buffer && wcslen(argv[1]) == name.Length / sizeof(wchar_t) &&
        _wcsnicmp(name.Buffer, argv[1], name.Length / sizeof(wchar_t)) == 0) {
      const auto pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record->UniqueProcessId));
      std::printf("%lu %ld %lu %llu\n", static_cast<unsigned long>(pid), CountHandles(pid, byType),
                  static_cast<unsigned long>(record->NumberOfThreads),
                  static_cast<unsigned long long>(record->PrivatePageCount));
      ++found;
    }
    if (!record->NextEntryOffset) break;
    offset += record->NextEntryOffset;
  }
  return found ? 0 : 3;
}
