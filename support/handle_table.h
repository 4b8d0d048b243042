#pragma once
// The system's handle table: every handle of every process, as the documented
// extended system handle information lists it. Wine keeps this table, while its
// per-process handle count reads 0.
#include <windows.h>

#include <vector>

namespace support {

struct CHandleEntry {
  PVOID Object;
  ULONG_PTR UniqueProcessId;
  ULONG_PTR HandleValue;
  ULONG GrantedAccess;
  USHORT CreatorBackTraceIndex;
  USHORT ObjectTypeIndex;
  ULONG HandleAttributes;
  ULONG Reserved;
};

// The entries of the process, or false when the table cannot be read.
bool ReadHandleTable(DWORD processId, std::vector<CHandleEntry>& entries);

}  // namespace support
