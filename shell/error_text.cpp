/*
 * Turns an HRESULT into display text by trying three sources in turn and trimming the result.
 */
#include "shell/error_text.h"

#include "support/format_string.h"
#include "support/message_text.h"

namespace {
constexpr UINT kErrorCodeText = 104;  // "Error 0x%08x"
}  // namespace

std::wstring GetErrorText(HRESULT hr) {
  const DWORD code = static_cast<DWORD>(hr);
  std::wstring text = ATL::FormatSystemMessage(code);
  if (text.empty()) text = ATL::FormatResourceModuleMessage(code);
  if (text.empty()) text = ATL::FormatResourceString(kErrorCodeText, code);
  // This strips the trailing dot and line ends that message-table texts carry. A text made only of
  // such characters becomes empty.
  const std::size_t end = text.find_last_not_of(L" \t\r\n.");
  text.erase(end == std::wstring::npos ? 0 : end + 1);
  return text;
}
