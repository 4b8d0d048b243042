#pragma once
// The system's handle table: every handle of every process, as the documented
// extended system handle information lists it. Wine keeps this table, while its
// per-process handle count reads 0.
#include <windows.h>
#include <winternl.h>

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

// The system information of the class, its buffer grown until it fits; empty
// when the query fails, with its status in *status when given.
std::vector<BYTE> QuerySystemInformation(SYSTEM_INFORMATION_CLASS kind,
                                         NTSTATUS* status = nullptr);

// The entries of the process, or false when the table cannot be read.
bool ReadHandleTable(DWORD processId, std::vector<CHandleEntry>& entries);

}  // namespace support
