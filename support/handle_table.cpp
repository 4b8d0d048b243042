/*
 * Reads the system-wide handle table through NtQuerySystemInformation and copies out the entries
 * of one process. The buffer starts at 1 MiB and doubles each time the query reports a length
 * mismatch. A failed query leaves the buffer empty, and the reader then reports failure.
 */
#include "support/handle_table.h"

namespace support {

std::vector<BYTE> QuerySystemInformation(SYSTEM_INFORMATION_CLASS kind, NTSTATUS* status) {
  const NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
  std::vector<BYTE> buffer(1 << 20);
  ULONG needed = 0;
  NTSTATUS result;
  while ((result = NtQuerySystemInformation(kind, buffer.data(), static_cast<ULONG>(buffer.size()),
                                            &needed)) == kInfoLengthMismatch)
    buffer.resize(buffer.size() * 2);
  // Only a negative status, an error, empties the buffer; success and warning statuses keep the
  // data.
  if (result < 0) buffer.clear();
  if (status) *status = result;
  return buffer;
}

bool ReadHandleTable(DWORD processId, std::vector<CHandleEntry>& entries) {
  const auto kExtendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);
  const std::vector<BYTE> table = QuerySystemInformation(kExtendedHandleInformation);
  entries.clear();
  // The table begins with two pointer-sized words, the first holding the entry count, and the
  // entries follow. A buffer shorter than this header, such as the empty one from a failed query,
  // counts as unreadable.
  if (table.size() < 2 * sizeof(ULONG_PTR)) return false;
  const ULONG_PTR count = *reinterpret_cast<const ULONG_PTR*>(table.data());
  const auto* first = reinterpret_cast<const CHandleEntry*>(table.data() + 2 * sizeof(ULONG_PTR));
  for (ULONG_PTR i = 0; i < count; ++i)
    if (first[i].UniqueProcessId == processId) entries.push_back(first[i]);
  return true;
}

}  // namespace support
