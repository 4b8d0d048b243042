/*
 * Derives the local integration account from a registry line, the computer name and a fixed
 * identity GUID. GetIntegrationAccount takes the first field of the "Integration User" line and
 * MD5-hashes it after two copies of the identity bytes and the computer name. It then encrypts the
 * digest with RC4 under the integration key and writes it as unpadded Base64 for the password; the
 * user is the identity as braced GUID text. Every input comes through a CIntegrationAccountSource,
 * whose default reads this computer's registry and name, so the derivation can run on supplied
 * inputs. Key and digest buffers are wiped once used.
 */
#include "mod_marvik/integration_account.h"

#include <array>
#include <vector>

#include "atl/bstr.h"
#include "atl/com_ptr.h"
#include "atl/hresult.h"
#include "atl/variant.h"
#include "support/csv_line.h"
#include "support/md5.h"

namespace mod_marvik {
namespace {

// Default of the setting "Integration Key"; the DVR server expects this value.
const char kDefaultIntegrationKey[] = "Mv4#Qz8!tRk";
const wchar_t kServerKey[] = L"SOFTWARE\\Dovecrest\\Belvora\\Server";
const wchar_t kProgramKey[] = L"SOFTWARE\\Dovecrest\\Belvora\\Mirovane";

// Returns empty when the key or value is missing, is of another type or holds no character; a
// REG_EXPAND_SZ value comes back unexpanded.
std::wstring ReadRegistryText(const wchar_t* key, const wchar_t* value) {
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &hkey) != ERROR_SUCCESS) return {};
  std::wstring text;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(hkey, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(wchar_t)) {
    // One element more than the size query reported, zero-filled, so the text ends even when the
    // stored value lacks its terminator.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(hkey, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &bytes) == ERROR_SUCCESS)
      text.assign(buffer.data());
  }
  RegCloseKey(hkey);
  return text;
}

// Each character becomes two bytes, low byte first: L"A" gives 0x41, 0x00.
void AppendUtf16Le(std::vector<unsigned char>& bytes, const std::wstring& text) {
  for (wchar_t c : text) {
    bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    bytes.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
  }
}

// Lays out the fields little-endian whatever the host's byte order: Data1 0x5B1E7C2A becomes 2A 7C
// 1E 5B, and Data4 follows unchanged.
std::array<unsigned char, 16> GuidBytes(const GUID& guid) {
  std::array<unsigned char, 16> bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(guid.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<unsigned char>(guid.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<unsigned char>(guid.Data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
  return bytes;
}

// The published RC4 stream cipher, applied in place.
void Rc4(const std::string& key, unsigned char* data, size_t length) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (unsigned i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  for (size_t n = 0, i = 0, j = 0; n < length; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    data[n] ^= s[(s[i] + s[j]) & 0xFF];
  }
  SecureZeroMemory(s, sizeof(s));
}

// Standard alphabet, no padding, no line breaks.
std::wstring Base64NoPad(const unsigned char* data, size_t length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::wstring text;
  for (size_t i = 0; i < length; i += 3) {
    unsigned v = data[i] << 16;
    if (i + 1 < length) v |= data[i + 1] << 8;
    if (i + 2 < length) v |= data[i + 2];
    // A last group of 1 or 2 bytes gives 2 or 3 characters, so the 16-byte digest gives 5 full
    // groups plus one byte, 22 characters.
    size_t chars = (length - i >= 3) ? 4 : (length - i) + 1;
    for (size_t k = 0; k < chars; ++k)
      text += static_cast<wchar_t>(alphabet[(v >> (18 - 6 * k)) & 0x3F]);
  }
  return text;
}

}  // namespace

std::wstring ReadIntegrationUser() { return ReadRegistryText(kServerKey, L"Integration User"); }

std::string ReadIntegrationKey() {
  std::wstring wide = ReadRegistryText(kProgramKey, L"Integration Key");
  std::string key;
  for (wchar_t c : wide) {
    if (c > 0x7F) return kDefaultIntegrationKey;  // the key is ASCII; anything else is a typo
    key += static_cast<char>(c);
  }
  // An empty or missing setting also falls back to the default.
  return key.empty() ? std::string(kDefaultIntegrationKey) : key;
}

std::wstring ReadComputerName() {
  DWORD length = 0;
  // With no buffer, the call reports the size needed including the terminator; the second call
  // then sets length to the characters written.
  GetComputerNameW(nullptr, &length);
  std::vector<wchar_t> buffer(length + 1, L'\0');
  length = static_cast<DWORD>(buffer.size());
  if (!GetComputerNameW(buffer.data(), &length)) ATL::AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  return std::wstring(buffer.data(), length);
}

CIntegrationAccountSource SystemIntegrationAccountSource() {
  return {&ReadIntegrationUser, &ReadComputerName, &ReadIntegrationKey};
}

bool GetIntegrationAccount(std::wstring& user, std::wstring& password,
                           const CIntegrationAccountSource& source) {
  std::vector<std::wstring> fields;
  // Only fields[0] enters the derivation; fewer than two fields means no account.
  if (ATL::TokenizeCsvLine(source.ReadIntegrationUser(), fields) < 2) return false;

  std::vector<unsigned char> message;
  std::array<unsigned char, 16> identity = GuidBytes(kIntegrationIdentity);
  message.insert(message.end(), identity.begin(), identity.end());
  message.insert(message.end(), identity.begin(), identity.end());
  AppendUtf16Le(message, source.ComputerName());
  AppendUtf16Le(message, fields[0]);

  std::array<unsigned char, 16> digest{};
  support::CMd5Context md5;
  support::Md5Init(md5);
  support::Md5Update(md5, message.data(), message.size());
  support::Md5Final(digest.data(), md5);
  std::string key = source.IntegrationKey();
  // The default source never yields an empty key, since ReadIntegrationKey falls back; only a
  // supplied source can reach this.
  if (key.empty()) ATL::AtlThrow(E_INVALIDARG);
  Rc4(key, digest.data(), digest.size());
  SecureZeroMemory(&key[0], key.size());
  password = Base64NoPad(digest.data(), digest.size());
  SecureZeroMemory(digest.data(), digest.size());

  wchar_t text[40] = {};
  // The braced text is 38 characters plus the terminator, which fits the 40.
  StringFromGUID2(kIntegrationIdentity, text, 40);
  user = text;
  return true;
}

}  // namespace mod_marvik
