// Owner of one BSTR. Allocation failures throw CAtlException(E_OUTOFMEMORY).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <memory>
#include <string>
#include <memory>
#include <utility>

#include "atl/hresult.h"

namespace ATL {

// Holds at most one BSTR in m_str and frees it with SysFreeString when it is replaced or
// destroyed; a null m_str stands for the empty string in Length, ToString and comparisons.
class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() noexcept = default;
  CComBSTR(LPCOLESTR text) : m_str(Allocate(text)) {}  // NOLINT: implicit, as users expect
  CComBSTR(const wchar_t* text, UINT length) : m_str(Allocate(text, length)) {}
  explicit CComBSTR(const std::wstring& text)
      : m_str(Allocate(text.data(), static_cast<UINT>(text.size()))) {}
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  ~CComBSTR() { ::SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other) {
    // The copy is made before Attach frees the old string, so a failed allocation throws and
    // leaves this object unchanged.
    if (this != std::addressof(other)) Attach(other.Copy());
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) Attach(std::exchange(other.m_str, nullptr));
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR text) {
    // Assigning the object's own string keeps it; any other text is copied first, and only then is
    // the old string freed.
    if (text != m_str) Attach(Allocate(text));
    return *this;
  }

  operator BSTR() const noexcept { return m_str; }
  // For out parameters; the string must be empty (it is not freed here).
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }

  // Characters, not counting the terminator; a null BSTR has length 0.
  unsigned int Length() const noexcept { return ::SysStringLen(m_str); }
  void Empty() noexcept { Attach(nullptr); }
  // Ignoring the current pointer keeps Attach(m_str) from freeing the string it would then be left
  // holding.
  void Attach(BSTR str) noexcept {
    if (str != m_str) {
      ::SysFreeString(m_str);
      m_str = str;
    }
  }
  BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
  // A new BSTR with the same text (null stays null).
  BSTR Copy() const { return m_str ? Allocate(m_str, ::SysStringLen(m_str)) : nullptr; }
  HRESULT CopyTo(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = Copy();
    return S_OK;
  }
  void Append(const wchar_t* text, UINT length) {
    const UINT own = Length();
    // A null source makes SysAllocStringLen reserve own + length characters plus a terminator
    // without filling them; the two copies below fill them, e.g. "ab" plus "cd" gives a
    // 4-character buffer. The old string is copied out before Attach frees it, so text may point
    // into this object's own string.
    BSTR joined = ::SysAllocStringLen(nullptr, own + length);
    if (!joined) AtlThrow(E_OUTOFMEMORY);
    if (own) std::char_traits<wchar_t>::copy(joined, m_str, own);
    if (length) std::char_traits<wchar_t>::copy(joined + own, text, length);
    Attach(joined);
  }
  void Append(LPCOLESTR text) {
    if (text) Append(text, static_cast<UINT>(std::char_traits<wchar_t>::length(text)));
  }
  CComBSTR& operator+=(LPCOLESTR text) {
    Append(text);
    return *this;
  }
  // The explicit length keeps any embedded null characters the BSTR holds.
  std::wstring ToString() const { return std::wstring(m_str ? m_str : L"", Length()); }

  // Lengths are compared first, and null reads as L"" with length 0, so a null object equals an
  // allocated empty string.
  bool operator==(const CComBSTR& other) const noexcept {
    return Length() == other.Length() &&
           std::char_traits<wchar_t>::compare(m_str ? m_str : L"", other.m_str ? other.m_str : L"",
                                              Length()) == 0;
  }
  bool operator!=(const CComBSTR& other) const noexcept { return !(*this == other); }

 private:
  static BSTR Allocate(const wchar_t* text) {
    if (!text) return nullptr;
    return Allocate(text, static_cast<UINT>(std::char_traits<wchar_t>::length(text)));
  }
  static BSTR Allocate(const wchar_t* text, UINT length) {
    BSTR str = ::SysAllocStringLen(text, length);
    if (!str) AtlThrow(E_OUTOFMEMORY);
    return str;
  }
};

}  // namespace ATL
