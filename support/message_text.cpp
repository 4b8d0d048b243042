/*
 * Looks up message texts through FormatMessageW, which allocates the buffer; LocalFree releases
 * it. The three wrappers only choose the table: the system's, a given module's, or the current
 * resource module's. Inserts are ignored because no arguments are passed.
 */
#include "support/message_text.h"

#include <memory>

#include "atl/module.h"

namespace ATL {
namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t* p) const { ::LocalFree(p); }
};

// The user's default language: neutral language, default sublanguage.
constexpr DWORD kUserDefaultLanguage = 0x0400;

}  // namespace

std::wstring FormatMessageText(DWORD source, HMODULE module, DWORD messageId) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | source, module, messageId,
      kUserDefaultLanguage, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // The buffer is owned before the length check, so every return path frees it; a null pointer
  // never reaches the deleter.
  std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
  if (length == 0 || !buffer) return std::wstring();
  // length counts the characters without the terminator.
  return std::wstring(buffer, length);
}

std::wstring FormatSystemMessage(DWORD code) {
  return FormatMessageText(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code);
}

std::wstring FormatModuleMessage(HMODULE module, DWORD messageId) {
  return FormatMessageText(FORMAT_MESSAGE_FROM_HMODULE, module, messageId);
}

std::wstring FormatResourceModuleMessage(DWORD messageId) {
  return FormatModuleMessage(AtlModule().GetResourceInstance(), messageId);
}

}  // namespace ATL
