#include "support/handle_table.h"

#include <winternl.h>

namespace support {

bool ReadHandleTable(DWORD processId, std::vector<CHandleEntry>& entries) {
  const NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
  const auto kExtendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);
  std::vector<BYTE> table(1 << 20);
  ULONG needed = 0;
  NTSTATUS status;
  while ((status = NtQuerySystemInformation(kExtendedHandleInformation, table.data(),
                                            static_cast<ULONG>(table.size()), &needed)) ==
         kInfoLengthMismatch)
    table.resize(table.size() * 2);
  entries.clear();
  if (status < 0 || table.size() < 2 * sizeof(ULONG_PTR)) return false;
  const ULONG_PTR count = *reinterpret_cast<const ULONG_PTR*>(table.data());
  const auto* first = reinterpret_cast<const CHandleEntry*>(table.data() + 2 * sizeof(ULONG_PTR));
  for (ULONG_PTR i = 0; i < count; ++i)
    if (first[i].UniqueProcessId == processId) entries.push_back(first[i]);
  return true;
}

}  // namespace support
