/*
 * Asks the adapter query for IPv4 adapters, growing the buffer when told to, and turns the first
 * adapter's first unicast address into dotted text. The first adapter's details go to the event
 * log, and failures are traced and raised as netprobexception. WinSock is started for the length
 * of the call because the address and DNS conversions use it. The query sits in an atomic pointer,
 * so a test can swap it from any thread while probes run.
 */
#include "configuration/net_adapters_probe.h"

#include <atomic>
#include <memory>
#include <sstream>

#include "configuration/ansi_text.h"
#include "configuration/log_writers.h"

namespace {

const char kWhere[] = "CNetAdaptersProbe::GetDefaultBindAddress";
// This is only the starting size: a query that needs more reports the size it wants, and the next
// attempt allocates exactly that.
const ULONG kFirstBufferSize = 15000;
// Three tries allow for the adapter list growing between a size report and the retry; a third
// overflow goes on to the error path.
const int kAttempts = 3;
const ULONG kQueryFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                          GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_INCLUDE_GATEWAYS;

std::atomic<CNetAdaptersProbe::AdapterQueryT> g_AdapterQuery{&GetAdaptersAddresses};

// Every failure is both traced and raised with the same text.
[[noreturn]] void Fail(const std::string& text) {
  WriteTraceLog(text);
  throw netprobe::netprobexception(text);
}

// Each probe starts and stops WinSock, and cleanup runs only if startup succeeded, so the two
// calls stay paired.
class CWinSock {
 public:
  CWinSock() {
    WSADATA data;
    m_Started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~CWinSock() {
    if (m_Started) WSACleanup();
  }
  CWinSock(const CWinSock&) = delete;
  CWinSock& operator=(const CWinSock&) = delete;
  bool Started() const { return m_Started; }

 private:
  bool m_Started;
};

struct CHeapFree {
  void operator()(void* block) const { HeapFree(GetProcessHeap(), 0, block); }
};
typedef std::unique_ptr<IP_ADAPTER_ADDRESSES, CHeapFree> AdapterBufferT;

struct CLocalFree {
  void operator()(char* text) const { LocalFree(text); }
};

// Returns empty for a missing or non-IPv4 address, so an adapter whose first unicast entry is not
// IPv4 yields no address.
std::string Dotted(const SOCKET_ADDRESS& address) {
  if (!address.lpSockaddr || address.lpSockaddr->sa_family != AF_INET) return std::string();
  return inet_ntoa(reinterpret_cast<const sockaddr_in*>(address.lpSockaddr)->sin_addr);
}

std::string DescribeAdapter(const IP_ADAPTER_ADDRESSES& adapter) {
  std::ostringstream text;
  text << "\tLength of the IP_ADAPTER_ADDRESS struct: " << adapter.Length << "\n";
  text << "\tIfIndex (IPv4 interface): " << adapter.IfIndex << "\n";
  text << "\tAdapter name: " << (adapter.AdapterName ? adapter.AdapterName : "") << "\n";

  if (adapter.FirstUnicastAddress) {
    unsigned count = 0;
    for (const IP_ADAPTER_UNICAST_ADDRESS* a = adapter.FirstUnicastAddress; a; a = a->Next) ++count;
    text << "\tAdapter IP address: " << Dotted(adapter.FirstUnicastAddress->Address) << "\n";
    text << "\tNumber of Unicast Addresses: " << count << "\n";
  } else {
    text << "\tNo Unicast Addresses\n";
  }

  if (adapter.FirstDnsServerAddress) {
    unsigned count = 0;
    for (const IP_ADAPTER_DNS_SERVER_ADDRESS* a = adapter.FirstDnsServerAddress; a; a = a->Next)
      ++count;
    const SOCKET_ADDRESS& dns = adapter.FirstDnsServerAddress->Address;
    char host[NI_MAXHOST] = {};
    // Asks for the numeric form only, so no name lookup is made; on failure the WinSock error is
    // written instead.
    if (dns.lpSockaddr && getnameinfo(dns.lpSockaddr, dns.iSockaddrLength, host, sizeof host,
                                      nullptr, 0, NI_NUMERICHOST) == 0)
      text << "\tDNS Server address: " << host << "\n";
    else
      text << "Can't convert DNS Server Addresses. Error: " << WSAGetLastError() << "\n";
    text << "\tNumber of DNS Server Addresses: " << count << "\n";
  } else {
    text << "\tNo DNS Server Addresses\n";
  }

  text << "\tDNS Suffix: " << configuration::WideToAnsi(adapter.DnsSuffix) << "\n";
  text << "\tDescription: " << configuration::WideToAnsi(adapter.Description) << "\n";
  text << "\tFriendly name: " << configuration::WideToAnsi(adapter.FriendlyName) << "\n";
  text << "\tFlags: " << adapter.Flags << "\n";
  text << "\tMtu: " << adapter.Mtu << "\n";
  text << "\tIfType: " << adapter.IfType << "\n";
  text << "\tOperStatus: " << static_cast<int>(adapter.OperStatus) << "\n";
  return text.str();
}

// The system's text for a code, with its line end; empty when it has none.
std::string SystemMessage(ULONG code) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer), 0,
      nullptr);
  const std::unique_ptr<char, CLocalFree> owner(buffer);
  return length && buffer ? std::string(buffer, length) : std::string();
}

}  // namespace

CNetAdaptersProbe::AdapterQueryT CNetAdaptersProbe::SetAdapterQuery(AdapterQueryT query) {
  return g_AdapterQuery.exchange(query ? query : &GetAdaptersAddresses);
}

std::string CNetAdaptersProbe::GetDefaultBindAddress() {
  WriteTraceLog(std::string(kWhere) +
                ": Calling GetAdaptersAddresses function with family = AF_INET");
  const CWinSock winsock;
  if (!winsock.Started()) Fail(std::string(kWhere) + ": Can't initilize WinSock.");

  // Loaded once, so one probe uses a single query even if a test swaps it meanwhile.
  const AdapterQueryT query = g_AdapterQuery.load();
  ULONG size = kFirstBufferSize;
  ULONG code = ERROR_BUFFER_OVERFLOW;
  AdapterBufferT adapters;
  // The loop stops at the first result other than overflow, or after the third try.
  for (int attempt = 0; attempt < kAttempts && code == ERROR_BUFFER_OVERFLOW; ++attempt) {
    adapters.reset(static_cast<IP_ADAPTER_ADDRESSES*>(HeapAlloc(GetProcessHeap(), 0, size)));
    if (!adapters) {
      WriteTraceLog(std::string(kWhere) +
                    ": Memory allocation failed for IP_ADAPTER_ADDRESSES struct.");
      throw netprobe::netprobexception(std::string(kWhere) + ": Memory Allocation error.");
    }
    code = query(AF_INET, kQueryFlags, nullptr, adapters.get(), &size);
    // Drops the buffer that was too small before the next try; size now holds what the query asked
    // for.
    if (code == ERROR_BUFFER_OVERFLOW) adapters.reset();
  }

  if (code == NO_ERROR) {
    std::string address;
    // Only the first adapter counts; later adapters and their addresses are never read.
    if (adapters->FirstUnicastAddress) address = Dotted(adapters->FirstUnicastAddress->Address);
    WriteEventLog(DescribeAdapter(*adapters));
    return address;
  }

  WriteTraceLog(std::string(kWhere) + " GetAdaptersAddresses Error: " + std::to_string(code));
  if (code == ERROR_NO_DATA)
    Fail(std::string(kWhere) + ": No addresses were found for the requested parameters.");
  const std::string message = SystemMessage(code);
  // A code the system cannot describe gives an empty address instead of an exception, so the
  // caller cannot tell it apart from an adapter without an IPv4 address.
  if (message.empty()) return std::string();
  Fail(std::string(kWhere) + ": " + message);
}
