#pragma once
// Stands in for the system's adapter query: answers a scripted series of codes
// and, on success, one adapter with made-up addresses.
#include "configuration/net_adapters_probe.h"

#include <string>
#include <vector>

struct CFakeAdapters {
  std::vector<ULONG> Codes{NO_ERROR};  // answered in turn; the last one repeats
  ULONG OverflowSize = 20000;          // the size an overflow asks for
  bool WithAddresses = true;           // unicast and DNS server addresses
  std::vector<ULONG> SizesSeen;
  std::vector<ULONG> FlagsSeen;
  std::vector<ULONG> FamiliesSeen;
};

// Installs the fake for its lifetime.
class CFakeAdaptersScope {
 public:
  explicit CFakeAdaptersScope(CFakeAdapters& fake);
  ~CFakeAdaptersScope();
  CFakeAdaptersScope(const CFakeAdaptersScope&) = delete;
  CFakeAdaptersScope& operator=(const CFakeAdaptersScope&) = delete;

 private:
  CNetAdaptersProbe::AdapterQueryT m_Previous;
};

// The event text the probe writes for the fake adapter.
std::string FakeAdapterDescription(bool withAddresses);
