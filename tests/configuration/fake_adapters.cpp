/*
 * Replaces the system adapter query with a scripted one for tests. CFakeAdaptersScope points a
 * global at a CFakeAdapters and installs FakeQuery through CNetAdaptersProbe::SetAdapterQuery,
 * restoring the previous query when it ends. Each FakeQuery call records the size, flags and
 * family it receives and answers the next scripted code. On success it builds one adapter inside
 * the caller's buffer. FakeAdapterDescription gives the event text the probe is expected to write
 * for that adapter, so it must agree with the values Fill sets.
 */
#include "fake_adapters.h"

#include <cstring>
#include <new>

namespace {

// FakeQuery has the system query's signature and no context argument, so its state reaches it
// through this global, which is set only while a scope lives.
CFakeAdapters* g_Fake = nullptr;

// The adapter and everything it points to live in one struct placed in the caller's buffer, so
// every pointer stays valid as long as that buffer, and one size check covers them all.
struct CLayout {
  IP_ADAPTER_ADDRESSES Adapter;
  IP_ADAPTER_UNICAST_ADDRESS Unicast[2];
  IP_ADAPTER_DNS_SERVER_ADDRESS Dns;
  sockaddr_in Addresses[3];
  char Name[48];
};

// inet_addr stores the address in network byte order, as a real sockaddr_in holds it.
sockaddr_in Address(const char* dotted) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr(dotted);
  return address;
}

// Static, mutable arrays give the adapter's non-const wide-string pointers storage that outlives
// each call.
wchar_t g_DnsSuffix[] = L"example.test";
wchar_t g_Description[] = L"Fake Ethernet Adapter";
wchar_t g_FriendlyName[] = L"Ethernet 2";

void Fill(CLayout& layout, bool withAddresses) {
  // Zeroing first ends both address lists and leaves the address pointers null when withAddresses
  // is false.
  std::memset(&layout, 0, sizeof layout);
  IP_ADAPTER_ADDRESSES& adapter = layout.Adapter;
  adapter.Length = sizeof adapter;
  adapter.IfIndex = 7;
  std::strcpy(layout.Name, "{0C7E5F1A-0000-4000-8000-000000000001}");
  adapter.AdapterName = layout.Name;
  adapter.DnsSuffix = g_DnsSuffix;
  adapter.Description = g_Description;
  adapter.FriendlyName = g_FriendlyName;
  // FakeAdapterDescription prints this value in decimal as 453.
  adapter.Flags = 0x1c5;
  adapter.Mtu = 1500;
  adapter.IfType = IF_TYPE_ETHERNET_CSMACD;
  adapter.OperStatus = IfOperStatusUp;
  if (!withAddresses) return;
  layout.Addresses[0] = Address("192.0.2.7");
  layout.Addresses[1] = Address("192.0.2.8");
  layout.Addresses[2] = Address("192.0.2.53");
  for (int i = 0; i < 2; ++i) {
    layout.Unicast[i].Length = sizeof layout.Unicast[i];
    layout.Unicast[i].Address.lpSockaddr = reinterpret_cast<sockaddr*>(&layout.Addresses[i]);
    layout.Unicast[i].Address.iSockaddrLength = sizeof(sockaddr_in);
  }
  // Unicast[1].Next stays null from the memset, so the list holds two entries, matching "Number of
  // Unicast Addresses: 2".
  layout.Unicast[0].Next = &layout.Unicast[1];
  layout.Dns.Length = sizeof layout.Dns;
  layout.Dns.Address.lpSockaddr = reinterpret_cast<sockaddr*>(&layout.Addresses[2]);
  layout.Dns.Address.iSockaddrLength = sizeof(sockaddr_in);
  adapter.FirstUnicastAddress = &layout.Unicast[0];
  adapter.FirstDnsServerAddress = &layout.Dns;
}

// call is the number of earlier calls, and the codes are answered in turn with the last one
// repeating: with {OVERFLOW, NO_ERROR}, a third call uses index 1. The inputs are recorded before
// answering. An overflow reports OverflowSize, and success with a buffer smaller than CLayout
// turns into an overflow.
ULONG WINAPI FakeQuery(ULONG family, ULONG flags, PVOID, PIP_ADAPTER_ADDRESSES addresses,
                       PULONG size) {
  CFakeAdapters& fake = *g_Fake;
  const size_t call = fake.SizesSeen.size();
  fake.SizesSeen.push_back(*size);
  fake.FlagsSeen.push_back(flags);
  fake.FamiliesSeen.push_back(family);
  const ULONG code = fake.Codes[call < fake.Codes.size() ? call : fake.Codes.size() - 1];
  if (code == ERROR_BUFFER_OVERFLOW) {
    *size = fake.OverflowSize;
  } else if (code == NO_ERROR) {
    if (*size < sizeof(CLayout)) return ERROR_BUFFER_OVERFLOW;
    // Placement new constructs the layout in the caller's buffer, and Fill then zeroes and fills
    // it.
    Fill(*new (addresses) CLayout, fake.WithAddresses);
  }
  return code;
}

}  // namespace

// The global is set before the query is installed, and the destructor uninstalls before clearing
// it, so FakeQuery can run only while g_Fake is set.
CFakeAdaptersScope::CFakeAdaptersScope(CFakeAdapters& fake) {
  g_Fake = &fake;
  m_Previous = CNetAdaptersProbe::SetAdapterQuery(&FakeQuery);
}

CFakeAdaptersScope::~CFakeAdaptersScope() {
  CNetAdaptersProbe::SetAdapterQuery(m_Previous);
  g_Fake = nullptr;
}

// Mirrors Fill's values. The length line uses sizeof of the real struct, so the text matches
// whatever size the platform headers give.
std::string FakeAdapterDescription(bool withAddresses) {
  const std::string addresses = withAddresses ? "\tAdapter IP address: 192.0.2.7\n"
                                                "\tNumber of Unicast Addresses: 2\n"
                                                "\tDNS Server address: 192.0.2.53\n"
                                                "\tNumber of DNS Server Addresses: 1\n"
                                              : "\tNo Unicast Addresses\n"
                                                "\tNo DNS Server Addresses\n";
  return "\tLength of the IP_ADAPTER_ADDRESS struct: " +
         std::to_string(sizeof(IP_ADAPTER_ADDRESSES)) + "\n" +
         "\tIfIndex (IPv4 interface): 7\n"
         "\tAdapter name: {0C7E5F1A-0000-4000-8000-000000000001}\n" +
         addresses +
         "\tDNS Suffix: example.test\n"
         "\tDescription: Fake Ethernet Adapter\n"
         "\tFriendly name: Ethernet 2\n"
         "\tFlags: 453\n"
         "\tMtu: 1500\n"
         "\tIfType: 6\n"
         "\tOperStatus: 1\n";
}
