#include "dvrsim/credentials.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>

namespace dvrsim {
namespace {

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

void Split(const std::wstring& address, std::wstring& host, std::wstring& port) {
  // The last colon splits the address: "Cam.Local:8000" gives host "cam.local" and port "8000".
  // With no colon, the whole text is the host and the port is empty.
  size_t colon = address.rfind(L':');
  host = Lower(colon == std::wstring::npos ? address : address.substr(0, colon));
  port = colon == std::wstring::npos ? std::wstring() : address.substr(colon + 1);
  if (host == L"127.0.0.1") host = L"localhost";
}

// Constant-time comparison: the answer's timing tells nothing about the stored text.
template <class S>
bool SameText(const S& a, const S& b) {
  // A length difference seeds diff, and the loop still runs over the whole shorter text.
  unsigned diff = a.size() != b.size();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool AddressMatches(const std::wstring& given, const std::wstring& serverAddress) {
  std::wstring h1, p1, h2, p2;
  Split(given, h1, p1);
  Split(serverAddress, h2, p2);
  return !h1.empty() && h1 == h2 && (p1.empty() || p1 == p2);
}

const ServerDef* FindServerByAddress(const Scenario& scenario, const std::wstring& address) {
  // The first matching server in scenario order wins.
  for (const ServerDef& s : scenario.servers)
    if (AddressMatches(address, s.address)) return &s;
  return nullptr;
}

const UserDef* FindUser(const ServerDef& server, const std::wstring& name) {
  for (const UserDef& u : server.users)
    if (Lower(u.name) == Lower(name)) return &u;
  return nullptr;
}

std::string Md5Hex(const std::wstring& text) {
  std::string utf8;
  // Empty text hashes zero bytes.
  if (!text.empty()) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    utf8.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], n,
                        nullptr, nullptr);
  }
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  BYTE digest[16];
  DWORD size = sizeof digest;
  // The steps short-circuit, and the handles below are released whichever step failed.
  bool ok = CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
            CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) &&
            CryptHashData(hash, reinterpret_cast<const BYTE*>(utf8.data()),
                          static_cast<DWORD>(utf8.size()), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
  if (hash) CryptDestroyHash(hash);
  if (prov) CryptReleaseContext(prov, 0);
  if (!ok || size != sizeof digest) throw std::runtime_error("MD5 unavailable");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (BYTE b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool PasswordMatches(const UserDef& user, const std::wstring& clearText) {
  // A stored digest takes precedence: the clear text is hashed and compared with it.
  if (!user.digest.empty()) return SameText(user.digest, Md5Hex(clearText));
  return SameText(user.password, clearText);
}

bool DigestMatches(const UserDef& user, const std::wstring& hexDigest) {
  std::string given;
  // The given digest is lowered so that upper-case hex matches the lower-case stored digest.
  for (wchar_t c : hexDigest) given += static_cast<char>(std::towlower(c) & 0x7f);
  // With no stored digest, the stored clear password is hashed for the comparison.
  const std::string stored = user.digest.empty() ? Md5Hex(user.password) : user.digest;
  return SameText(stored, given);
}

bool MayWatch(const UserDef& user, const std::wstring& deviceId) {
  // "*" grants every camera; any other entry must equal the device id exactly, with case.
  return std::any_of(user.cameras.begin(), user.cameras.end(),
                     [&](const std::wstring& c) { return c == L"*" || c == deviceId; });
}

}  // namespace dvrsim
