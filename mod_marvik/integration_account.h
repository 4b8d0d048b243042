#pragma once
// The account the module logs in with when the DVR server runs on this computer
// and the configuration names no user. Neither the key nor the derived password
// may ever reach a log, trace or report.
#include <windows.h>

#include <functional>
#include <string>

namespace mod_marvik {

// The program's integration identity; the DVR server knows the same one.
// {5B1E7C2A-93D4-4F6B-A2C8-1E0D9F3B7A64}
constexpr GUID kIntegrationIdentity = {
    0x5B1E7C2A, 0x93D4, 0x4F6B, {0xA2, 0xC8, 0x1E, 0x0D, 0x9F, 0x3B, 0x7A, 0x64}};

// Where the derivation takes its inputs from; tests replace each of them.
struct CIntegrationAccountSource {
  std::function<std::wstring()> ReadIntegrationUser;  // "Integration User" line
  std::function<std::wstring()> ComputerName;
  std::function<std::string()> IntegrationKey;  // RC4 key
};

// The registry value "Integration User" of the DVR server; empty when missing.
std::wstring ReadIntegrationUser();
// The key from the setting "Integration Key", or the built-in default.
std::string ReadIntegrationKey();
// The computer's own name.
std::wstring ReadComputerName();

// The inputs of this computer.
CIntegrationAccountSource SystemIntegrationAccountSource();

// True with both texts when the "Integration User" line has at least two fields.
// Raises on a failure inside.
bool GetIntegrationAccount(
    std::wstring& user, std::wstring& password,
    const CIntegrationAccountSource& source = SystemIntegrationAccountSource());

}  // namespace mod_marvik
