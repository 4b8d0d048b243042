/*
 * Tests CNetAdaptersProbe::GetDefaultBindAddress against the fake adapter query. The result is the
 * first unicast address of the first adapter, and an event carries the adapter's description. The
 * tests check the first query's buffer size, flags and family, a retry with the reported size
 * after an overflow, and the trace and exception text for each error code. A last test runs the
 * real system query and accepts any of its documented outcomes.
 */
#include "configuration/net_adapters_probe.h"

#include <gtest/gtest.h>

#include "configuration/log_capture.h"
#include "fake_adapters.h"

namespace {

// The trace line the probe writes before each query.
const char kCalling[] =
    "CNetAdaptersProbe::GetDefaultBindAddress: Calling GetAdaptersAddresses function with family = "
    "AF_INET\n";

// Asks the system for the message text of a code and returns an empty string when it has none
// (length 0), so the expected texts follow the machine's own messages.
std::string SystemText(ULONG code) {
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  return std::string(text, length);
}

// The traces without their time stamps.
std::vector<std::string> Messages(const CLogCapture& capture) {
  std::vector<std::string> messages;
  for (const std::string& line : capture.Traces())
    messages.push_back(line.substr(line.find(": Mirovane: ") + 12));
  return messages;
}

class NetAdaptersProbe : public ::testing::Test {
 protected:
  // The probe's result, or its exception's text after "throws: ".
  std::string Probe() {
    try {
      return CNetAdaptersProbe::GetDefaultBindAddress();
    } catch (const netprobe::netprobexception& e) {
      return std::string("throws: ") + e.what();
    }
  }

  CFakeAdapters m_Fake;
  // m_Scope is declared after m_Fake, so it is built after it and destroyed before it, and the
  // installed query never points at a destroyed fake.
  CFakeAdaptersScope m_Scope{m_Fake};
  CLogCapture m_Log;
};

TEST_F(NetAdaptersProbe, FirstAddressOfFirstAdapterAndItsDescription) {
  EXPECT_EQ("192.0.2.7", Probe());
  // The first query offers a 15000-byte buffer.
  EXPECT_EQ(std::vector<ULONG>{15000}, m_Fake.SizesSeen);
  EXPECT_EQ(std::vector<ULONG>{0x96}, m_Fake.FlagsSeen);
  EXPECT_EQ(std::vector<ULONG>{AF_INET}, m_Fake.FamiliesSeen);
  EXPECT_EQ(std::vector<std::string>{FakeAdapterDescription(true)}, m_Log.Events());
  EXPECT_EQ(std::vector<std::string>{kCalling}, Messages(m_Log));
}

TEST_F(NetAdaptersProbe, AdapterWithoutAddressesGivesEmptyText) {
  m_Fake.WithAddresses = false;
  // An adapter with no unicast address gives an empty result, not an exception, and its
  // description is still logged.
  EXPECT_EQ("", Probe());
  EXPECT_EQ(std::vector<std::string>{FakeAdapterDescription(false)}, m_Log.Events());
}

TEST_F(NetAdaptersProbe, OverflowIsRetriedWithTheReportedSize) {
  // Two overflows and then success: the second and third calls use the reported 40000, so the
  // probe retries at least twice.
  m_Fake.Codes = {ERROR_BUFFER_OVERFLOW, ERROR_BUFFER_OVERFLOW, NO_ERROR};
  m_Fake.OverflowSize = 40000;
  EXPECT_EQ("192.0.2.7", Probe());
  EXPECT_EQ((std::vector<ULONG>{15000, 40000, 40000}), m_Fake.SizesSeen);
}

struct ErrorCase {
  ULONG Code;
  std::string Result;
};

TEST_F(NetAdaptersProbe, ErrorPaths) {
  const ULONG kNoText = 0x2000ABCD;  // a customer code the system has no text for
  ASSERT_EQ("", SystemText(kNoText));
  ASSERT_NE("", SystemText(ERROR_BUFFER_OVERFLOW));
  ASSERT_NE("", SystemText(ERROR_INVALID_PARAMETER));
  const std::string where = "CNetAdaptersProbe::GetDefaultBindAddress: ";
  // ERROR_NO_DATA gets a fixed text, other codes get the system's text, and a code with no system
  // text returns an empty result without throwing.
  const ErrorCase cases[] = {
      {ERROR_NO_DATA, "throws: " + where + "No addresses were found for the requested parameters."},
      {ERROR_INVALID_PARAMETER, "throws: " + where + SystemText(ERROR_INVALID_PARAMETER)},
      {ERROR_BUFFER_OVERFLOW,
       "throws: " + where + SystemText(ERROR_BUFFER_OVERFLOW)},  // a third overflow
      {kNoText, ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.Code);
    m_Fake.Codes = {c.Code};
    m_Fake.SizesSeen.clear();
    m_Log.Clear();
    EXPECT_EQ(c.Result, Probe());
    // A lone overflow code repeats, so the probe makes three calls and then throws.
    EXPECT_EQ(c.Code == ERROR_BUFFER_OVERFLOW ? 3u : 1u, m_Fake.SizesSeen.size());
    // Each failure traces the calling line, then the function name and " GetAdaptersAddresses
    // Error: " with the code in decimal. substr(8) drops "throws: ", because the probe traces its
    // exception text as well.
    std::vector<std::string> traces = {
        kCalling, where.substr(0, where.size() - 2) +
                      " GetAdaptersAddresses Error: " + std::to_string(c.Code) + "\n"};
    if (!c.Result.empty()) traces.push_back(c.Result.substr(8) + "\n");
    EXPECT_EQ(traces, Messages(m_Log));
    // Failures write no event.
    EXPECT_TRUE(m_Log.Events().empty());
  }
}

TEST(NetAdaptersProbeSystem, AnswersAnAddressOrAnError) {
  // Whatever adapters this machine has, the real query gives a dotted address,
  // an empty text or the probe's own exception.
  try {
    const std::string address = CNetAdaptersProbe::GetDefaultBindAddress();
    // The result is either empty or a dotted IPv4 address that inet_addr accepts.
    EXPECT_TRUE(address.empty() || inet_addr(address.c_str()) != INADDR_NONE) << address;
  } catch (const netprobe::netprobexception& e) {
    // A position of 0 means the exception text starts with the function name.
    EXPECT_EQ(0u, std::string(e.what()).find("CNetAdaptersProbe::GetDefaultBindAddress"))
        << e.what();
  }
}

}  // namespace
