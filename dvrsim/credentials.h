#pragma once
// Address matching and password checks against the scenario.
#include <string>

#include "dvrsim/scenario.h"

namespace dvrsim {

// "host[:port]" against a server's "host:port": hosts equal without regard to case
// ("localhost" and "127.0.0.1" are one host); a missing port matches any.
bool AddressMatches(const std::wstring& given, const std::wstring& serverAddress);
const ServerDef* FindServerByAddress(const Scenario& scenario, const std::wstring& address);
const UserDef* FindUser(const ServerDef& server, const std::wstring& name);

// Lower-case hex MD5 of the text's UTF-8 bytes.
std::string Md5Hex(const std::wstring& text);
bool PasswordMatches(const UserDef& user, const std::wstring& clearText);
bool DigestMatches(const UserDef& user, const std::wstring& hexDigest);
bool MayWatch(const UserDef& user, const std::wstring& deviceId);

}  // namespace dvrsim
