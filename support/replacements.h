// Text macros: "$(ProductName)" and its kind in the texts that the user sees,
// with their values from the product-information string resource, so that one
// set of resources serves every brand of the product.
#pragma once

#include <windows.h>

#include <cwctype>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ATL {
namespace _StringHelper {

// Macro name to value; names compare without regard to case. The map is made
// on the first Set, so an empty table needs no dynamic initialisation and the
// process-wide one is ready before any other static object reads it.
template <class TString>
class CReplacementsT {
 public:
  constexpr CReplacementsT() noexcept = default;
  CReplacementsT(const CReplacementsT&) = delete;
  CReplacementsT& operator=(const CReplacementsT&) = delete;
  ~CReplacementsT() { RemoveAll(); }

  // Replaces the value of a name that is there in any case.
  void Set(const TString& name, const TString& value) {
    if (!m_map) m_map = std::make_unique<Map>();
    (*m_map)[name] = value;
  }
  // The value of name, or null.
  const TString* Lookup(const TString& name) const {
    if (!m_map) return nullptr;
    const auto found = m_map->find(name);
    return found == m_map->end() ? nullptr : &found->second;
  }
  size_t GetCount() const noexcept { return m_map ? m_map->size() : 0; }
  // Errors while emptying are swallowed: it runs at process end.
  void RemoveAll() noexcept {
    try {
      m_map.reset();
    } catch (...) {
    }
  }

 private:
  static wchar_t Fold(wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); }
  struct Hash {
    size_t operator()(const TString& text) const {
      size_t hash = 2166136261u;
      for (wchar_t c : text) hash = (hash ^ static_cast<size_t>(Fold(c))) * 16777619u;
      return hash;
    }
  };
  struct Equal {
    bool operator()(const TString& a, const TString& b) const {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
      return true;
    }
  };
  using Map = std::unordered_map<TString, TString, Hash, Equal>;
  std::unique_ptr<Map> m_map;
};

}  // namespace _StringHelper

using CReplacements = _StringHelper::CReplacementsT<std::wstring>;

// The one table of the process: filled once by LoadProductInfo on the main
// thread at start-up, only read afterwards (no lock).
extern CReplacements g_Replacements;

// Expands every "$(name)" of text through map: a known name gives its value
// (inserted as it is, never scanned again), an unknown one stays as written.
// FALSE when a macro is not closed; out (may be null) is then left untouched.
BOOL ExpandReplacements(const CReplacements& map, const wchar_t* text, std::wstring* out);

// String resource id of the current resource module with its macros expanded
// through g_Replacements; empty when missing or when a macro is not closed.
std::wstring LoadStringWithReplacements(UINT id);

// Fills g_Replacements from the product-information string resource (57343):
// one "name, "value"" record per line; lines with fewer than two fields are
// skipped.
void LoadProductInfo();

// Appends the pieces of text between separators to pieces (empty ones too; the
// piece after the last separator only when not empty) and returns the count.
size_t SplitString(const std::wstring& text, std::vector<std::wstring>& pieces, wchar_t separator);

}  // namespace ATL
