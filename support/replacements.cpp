/*
 * Holds the process's macro table and expands "$(name)" through it. LoadProductInfo splits a
 * string resource into lines and each line into CSV fields, storing the first two fields as name
 * and value. Until LoadProductInfo runs, every macro stays as written.
 */
#include "support/replacements.h"

#include "support/csv_line.h"
#include "support/format_string.h"

namespace ATL {

// Constant initialisation: ready before any dynamic initialiser (the module
// object among them) runs.
__constinit CReplacements g_Replacements;

namespace {

constexpr UINT kProductInformation = 57343;

}  // namespace

BOOL ExpandReplacements(const CReplacements& map, const wchar_t* text, std::wstring* out) {
  const std::wstring source = text ? text : L"";
  std::wstring result;
  size_t scan = 0;
  size_t search = 0;
  for (;;) {
    const size_t dollar = source.find(L"$(", search);
    if (dollar == std::wstring::npos) break;
    // The first ')' closes the macro, so "$(a$(b)" looks up the name "a$(b".
    const size_t close = source.find(L')', dollar + 2);
    if (close == std::wstring::npos) return FALSE;
    result.append(source, scan, dollar - scan);
    const std::wstring name = source.substr(dollar + 2, close - dollar - 2);
    if (const std::wstring* value = map.Lookup(name)) {
      result += *value;
    } else {
      result.append(source, dollar, close + 1 - dollar);
    }
    // Scanning resumes after the ')' in the source, so an inserted value is never searched: "A
    // $(X) B" with X = "1" gives "A 1 B".
    scan = search = close + 1;
  }
  result.append(source, scan, std::wstring::npos);
  if (out) *out = std::move(result);
  return TRUE;
}

std::wstring LoadStringWithReplacements(UINT id) {
  const std::wstring raw = LoadResourceText(id);
  std::wstring expanded;
  if (!ExpandReplacements(g_Replacements, raw.c_str(), &expanded)) return std::wstring();
  return expanded;
}

void LoadProductInfo() {
  std::vector<std::wstring> lines;
  SplitString(LoadResourceText(kProductInformation), lines, L'\n');
  for (const std::wstring& line : lines) {
    std::vector<std::wstring> fields;
    // A later line whose name matches in any case replaces the earlier value.
    if (TokenizeCsvLine(line, fields) >= 2) g_Replacements.Set(fields[0], fields[1]);
  }
}

size_t SplitString(const std::wstring& text, std::vector<std::wstring>& pieces, wchar_t separator) {
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::wstring::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  // "a\n\nb\n" gives "a", "" and "b". The count is the size of the whole vector, including pieces
  // it held before.
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces.size();
}

}  // namespace ATL
