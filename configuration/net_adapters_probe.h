#pragma once
// Finds the address that "auto" stands for: the first IPv4 unicast address of the
// first network adapter in the system's order.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <string>

#include "configuration/netprobexception.h"

class CNetAdaptersProbe {
 public:
  // The dotted address, or empty when the first adapter has none or the system
  // has no text for a failure code. Writes the adapter's description to the
  // event log. Raises netprobe::netprobexception.
  static std::string GetDefaultBindAddress();

  // The adapter query, replaceable so that tests can drive the error paths.
  typedef ULONG(WINAPI* AdapterQueryT)(ULONG family, ULONG flags, PVOID reserved,
                                       PIP_ADAPTER_ADDRESSES addresses, PULONG size);
  // Returns the previous query; nullptr restores the system's.
  static AdapterQueryT SetAdapterQuery(AdapterQueryT query);
};
