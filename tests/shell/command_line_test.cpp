#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const wchar_t* line;
  ECommandT command;
  const wchar_t* configPath;  // null: no path set
};

const Case kCases[] = {
    {L"Mirovane.exe", ECommandT::Run, nullptr},
    // Case and mark do not matter.
    {L"Mirovane.exe -config C:\\cfg\\httpd.config", ECommandT::Run, L"C:\\cfg\\httpd.config"},
    {L"Mirovane.exe /CONFIG C:\\cfg\\httpd.config", ECommandT::Run, L"C:\\cfg\\httpd.config"},
    // One pair of enclosing quotes goes; quotes inside stay.
    {L"Mirovane.exe -Config \"C:\\my files\\httpd.config\"", ECommandT::Run,
     L"C:\\my files\\httpd.config"},
    {L"Mirovane.exe -Config \"C:\\a b\\httpd.config\" /About", ECommandT::About,
     L"\"C:\\a b\\httpd.config\" /About"},
    // Later switches stay part of the path, and are still acted on.
    {L"Mirovane.exe -Config C:\\cfg\\httpd.config /About", ECommandT::About,
     L"C:\\cfg\\httpd.config /About"},
    {L"Mirovane.exe -Config", ECommandT::Run, nullptr},
    {L"Mirovane.exe -Config\tC:\\x", ECommandT::Run, L"C:\\x"},
    // About and Register act in the order of the line.
    {L"Mirovane.exe /About /Register", ECommandT::About, nullptr},
    {L"Mirovane.exe /Register /About", ECommandT::Register, nullptr},
    {L"Mirovane.exe /Service /About", ECommandT::About, nullptr},
    // The server switches win over Service wherever they stand.
    {L"Mirovane.exe /Service /RegServer", ECommandT::RegServer, nullptr},
    {L"Mirovane.exe /RegServer /Service", ECommandT::RegServer, nullptr},
    {L"Mirovane.exe /RegServer /UnregServer", ECommandT::RegServer, nullptr},
    {L"Mirovane.exe -unregserver", ECommandT::UnregServer, nullptr},
    {L"Mirovane.exe /RegServerPerUser", ECommandT::RegServerPerUser, nullptr},
    {L"Mirovane.exe /UNREGSERVERPERUSER", ECommandT::UnregServerPerUser, nullptr},
    {L"Mirovane.exe -Service", ECommandT::Service, nullptr},
    // Whole words only.
    {L"Mirovane.exe /RegServerX", ECommandT::Run, nullptr},
    {L"Mirovane.exe /Services", ECommandT::Run, nullptr},
    {L"Mirovane.exe /Abou", ECommandT::Run, nullptr},
    // What COM adds when it starts a local server is ignored.
    {L"Mirovane.exe -Embedding", ECommandT::Run, nullptr},
    {L"Mirovane.exe /Automation -Embedding", ECommandT::Run, nullptr},
    // A mark inside the program's own path starts no known switch.
    {L"\"Z:\\work\\i15-shell\\Mirovane.exe\" /Service", ECommandT::Service, nullptr},
    // A path with a forward slash is scanned as well.
    {L"Mirovane.exe -Config C:/cfg/about", ECommandT::About, L"C:/cfg/about"},
};

TEST(CommandLine, SwitchesAndConfigPath) {
  for (const Case& c : kCases) {
    const CCommandLineAction action = ScanCommandLine(c.line);
    EXPECT_EQ(action.command, c.command) << testing::PrintToString(std::wstring(c.line));
    EXPECT_EQ(action.hasConfigPath, c.configPath != nullptr)
        << testing::PrintToString(std::wstring(c.line));
    if (c.configPath) {
      EXPECT_EQ(action.configPath, c.configPath);
    }
  }
}

}  // namespace
