/*
 * Opens one key under HKEY_LOCAL_MACHINE for reading and closes it on destruction. GetValue reads
 * a text value with two queries, first for its byte size and then for its data, under a mutex so
 * that concurrent readers do not interleave the pair.
 */
#include "configuration/registry_reader.h"

#include <cstring>
#include <vector>

#include "configuration/cfgmanexception.h"

namespace configuration {

const wchar_t kProgramRegistryKey[] = L"SOFTWARE\\Dovecrest\\Belvora\\Mirovane";

namespace {
const char kRetrieveError[] = "Error: Failed to retreive Registry value";
}

CRegistryReader::CRegistryReader(const std::wstring& subKey)
    : m_Root(HKEY_LOCAL_MACHINE), m_Key(nullptr) {
  if (RegOpenKeyExW(m_Root, subKey.c_str(), 0, KEY_READ, &m_Key) != ERROR_SUCCESS)
    throw cfgmanexception("Error: Failed to open Registry key");
}

CRegistryReader::~CRegistryReader() { RegCloseKey(m_Key); }

std::wstring CRegistryReader::GetValue(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(m_Lock);
  DWORD size = 0;
  if (RegQueryValueExW(m_Key, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
    throw cfgmanexception(kRetrieveError);
  // A value of zero bytes is refused as an error rather than returned as empty text.
  if (size == 0) throw cfgmanexception("Error: invalid Registry value's length");
  std::vector<BYTE> data(size);
  DWORD type = REG_NONE;
  if (RegQueryValueExW(m_Key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
    throw cfgmanexception(kRetrieveError);
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
    throw cfgmanexception("Error: Registry value type mismatch");

  // The data need not end in NUL; an odd last byte is no whole character.
  std::wstring text(size / sizeof(wchar_t), L'\0');
  std::memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
  const std::wstring::size_type nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.erase(nul);
  return text;
}

}  // namespace configuration
