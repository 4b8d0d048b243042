/*
 * Compiles registry script text into the word and table form of registry_program.h. NextToken
 * splits the text, and a recursive parser emits words. Each root gives Root, its body and
 * EndBlock; each key gives an optional NoRemove or ForceRemove word, then Key, Block, its body and
 * EndBlock. Values give Sz, MultiSz, Dword or Binary words whose operands index m_strings or the
 * dword and binary lists. Any error throws from Fail and is caught in Compile, which clears all
 * state first. BuildTables then turns the collected texts into the tables the program runs with.
 */
#include "atl/registry_script.h"

#include <cwctype>

namespace ATL {
namespace {

struct CRootName {
  const wchar_t* name;
  // HKCR gives 0x80000000 and HKLM gives 0x80000002, the values of those predefined keys.
  std::uint32_t index;  // the predefined key 0x80000000 + index
};
constexpr CRootName kRoots[] = {
    {L"HKCR", 0}, {L"HKEY_CLASSES_ROOT", 0},     {L"HKCU", 1}, {L"HKEY_CURRENT_USER", 1},
    {L"HKLM", 2}, {L"HKEY_LOCAL_MACHINE", 2},    {L"HKU", 3},  {L"HKEY_USERS", 3},
    {L"HKPD", 4}, {L"HKEY_PERFORMANCE_DATA", 4}, {L"HKCC", 5}, {L"HKEY_CURRENT_CONFIG", 5},
};

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  // Both strings must end together: "HK" against "HKCR" stops at i 2 while b[2] is not null, and
  // fails.
  return i == a.size() && !b[i];
}

bool IsKeyword(const std::wstring& text, const wchar_t* keyword, bool quoted) {
  // Quoted text is never a keyword, so 'val' or 'NoRemove' can name a key.
  return !quoted && EqualsNoCase(text, keyword);
}

constexpr bool IsDelimiter(wchar_t c) { return c == L'{' || c == L'}' || c == L'='; }

}  // namespace

bool CRegistryScript::Compile(const std::wstring& text, std::wstring& error) {
  m_text = text;
  m_pos = 0;
  m_words.clear();
  // Entry 0 is the empty string, kept for the default value's name.
  m_strings.assign(1, CString{L"", false});
  m_dwordTexts.clear();
  m_binaryTexts.clear();
  try {
    CToken token;
    while (NextToken(token)) CompileRoot(token);
    m_words.push_back(RegistryWord(ERegistryOpcode::End));
  } catch (const CParseError&) {
    error = m_error;
    return false;
  }
  return true;
}

void CRegistryScript::BuildTables(std::vector<CRegistryProgramString>& strings,
                                  std::vector<CRegistryProgramDword>& dwords,
                                  std::vector<CRegistryProgramBinary>& binaries) const {
  strings.clear();
  for (const CString& s : m_strings) strings.push_back({s.text.c_str(), s.expand ? 1 : 0});
  // Each table ends with a null or zero entry after its real entries.
  strings.push_back({nullptr, 0});
  dwords.clear();
  // isText 1: value holds the string index of the number's text, not the number.
  for (std::uint32_t index : m_dwordTexts) dwords.push_back({index, 1});
  dwords.push_back({0, 0});
  binaries.clear();
  for (std::uint32_t index : m_binaryTexts) binaries.push_back({nullptr, index, 1});
  binaries.push_back({nullptr, 0, 0});
}

bool CRegistryScript::NextToken(CToken& token) {
  while (m_pos < m_text.size() && std::iswspace(m_text[m_pos])) ++m_pos;
  if (m_pos >= m_text.size()) return false;
  token = CToken{};
  const wchar_t c = m_text[m_pos];
  // A brace stands alone; "{" followed by text starts a GUID name.
  const bool guidName = c == L'{' && m_pos + 1 < m_text.size() && !std::iswspace(m_text[m_pos + 1]);
  if (IsDelimiter(c) && !guidName) {
    token.text.assign(1, c);
    ++m_pos;
    return true;
  }
  if (c == L'\'') {
    // Quoted text; two quotes in a row stand for one.
    token.quoted = true;
    for (++m_pos;; ++m_pos) {
      // Fail throws, so the loop never reads past the end of the text.
      if (m_pos >= m_text.size()) Fail(L"unclosed quote");
      if (m_text[m_pos] == L'\'') {
        // 'it''s' yields the text it's.
        if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == L'\'') {
          token.text += L'\'';
          ++m_pos;
          continue;
        }
        ++m_pos;
        return true;
      }
      token.text += m_text[m_pos];
    }
  }
  // An unquoted token ends at a space, '=' or a quote, even in a GUID name, so a quoted text can
  // follow without a space.
  while (m_pos < m_text.size() && !std::iswspace(m_text[m_pos]) && m_text[m_pos] != L'=' &&
         m_text[m_pos] != L'\'' && (guidName || !IsDelimiter(m_text[m_pos])))
    token.text += m_text[m_pos++];
  return true;
}

CRegistryScript::CToken CRegistryScript::ExpectToken(const char* what) {
  CToken token;
  if (!NextToken(token)) {
    std::wstring message = L"unexpected end, expected ";
    for (const char* p = what; *p; ++p) message += static_cast<wchar_t>(*p);
    Fail(message);
  }
  return token;
}

void CRegistryScript::CompileRoot(const CToken& root) {
  const CRootName* found = nullptr;
  if (!root.quoted)
    for (const CRootName& r : kRoots)
      if (EqualsNoCase(root.text, r.name)) found = &r;
  if (!found) Fail(L"unknown root key " + root.text);
  // ExpectToken fails at the end of the text; any token other than { fails here.
  if (ExpectToken("{").text != L"{") Fail(L"expected { after " + root.text);
  m_words.push_back(RegistryWord(ERegistryOpcode::Root, found->index));
  CompileBlockBody();
  m_words.push_back(RegistryWord(ERegistryOpcode::EndBlock));
}

void CRegistryScript::CompileBlockBody() {
  for (;;) {
    CToken token = ExpectToken("}");
    // A quoted '}' is a key name, not the end of the block.
    if (!token.quoted && token.text == L"}") return;
    if (!token.quoted && (token.text == L"{" || token.text == L"=")) Fail(L"expected a key name");
    if (IsKeyword(token.text, L"val", token.quoted)) {
      const CToken name = ExpectToken("value name");
      if (ExpectToken("=").text != L"=") Fail(L"expected = after val " + name.text);
      // For val name = s 'x', the value's name operand is the name's string index, never 0.
      CompileValue(AddString(name.text));
      continue;
    }
    ERegistryOpcode mark = ERegistryOpcode::Key;
    if (IsKeyword(token.text, L"NoRemove", token.quoted))
      mark = ERegistryOpcode::NoRemove;
    else if (IsKeyword(token.text, L"ForceRemove", token.quoted))
      mark = ERegistryOpcode::ForceRemove;
    // For NoRemove Foo, the marker word and the Key word both carry Foo's string index.
    if (mark != ERegistryOpcode::Key) token = ExpectToken("key name");
    const std::uint32_t name = AddString(token.text);
    if (mark != ERegistryOpcode::Key) m_words.push_back(RegistryWord(mark, name));
    m_words.push_back(RegistryWord(ERegistryOpcode::Key, name));

    // Optional default value, then an optional block; every key gets a block.
    const std::size_t save = m_pos;
    CToken next;
    bool more = NextToken(next);
    if (more && !next.quoted && next.text == L"=") {
      CompileValue(0);
      const std::size_t afterValue = m_pos;
      more = NextToken(next);
      // After a default value, a token other than { is left for the enclosing loop.
      if (!(more && !next.quoted && next.text == L"{")) m_pos = afterValue;
    } else if (!(more && !next.quoted && next.text == L"{")) {
      m_pos = save;
      more = false;
    }
    m_words.push_back(RegistryWord(ERegistryOpcode::Block));
    // A key without braces still gets an empty Block and EndBlock pair.
    if (more && !next.quoted && next.text == L"{") CompileBlockBody();
    m_words.push_back(RegistryWord(ERegistryOpcode::EndBlock));
  }
}

void CRegistryScript::CompileValue(std::uint32_t name) {
  const CToken type = ExpectToken("value type");
  const CToken value = ExpectToken("value");
  if (type.quoted) Fail(L"expected a value type, found '" + type.text + L"'");
  // For d and b, the word indexes m_dwordTexts or m_binaryTexts, which hold this string index: if
  // d '5' puts '5' at string 3 and is the first dword, m_dwordTexts becomes {3} and operand A is
  // 0.
  const std::uint32_t text = AddString(value.text);
  if (EqualsNoCase(type.text, L"s")) {
    m_words.push_back(RegistryWord(ERegistryOpcode::Sz, name, text));
  } else if (EqualsNoCase(type.text, L"m")) {
    m_words.push_back(RegistryWord(ERegistryOpcode::MultiSz, name, text));
  } else if (EqualsNoCase(type.text, L"d")) {
    m_dwordTexts.push_back(text);
    m_words.push_back(
        RegistryWord(ERegistryOpcode::Dword, name, CheckedIndex(m_dwordTexts.size() - 1)));
  } else if (EqualsNoCase(type.text, L"b")) {
    m_binaryTexts.push_back(text);
    m_words.push_back(
        RegistryWord(ERegistryOpcode::Binary, name, CheckedIndex(m_binaryTexts.size() - 1)));
  } else {
    Fail(L"unknown value type " + type.text);
  }
}

std::uint32_t CRegistryScript::AddString(const std::wstring& text) {
  // Entry 0 is never shared: as a value's name it means the default value, and
  // a script's '' is a text of its own.
  for (std::size_t i = 1; i < m_strings.size(); ++i)
    if (m_strings[i].text == text) return static_cast<std::uint32_t>(i);
  // Any '%' marks the text for replacement; comparison above is exact and case-sensitive.
  m_strings.push_back(CString{text, text.find(L'%') != std::wstring::npos});
  return CheckedIndex(m_strings.size() - 1);
}

std::uint32_t CRegistryScript::CheckedIndex(std::size_t index) {
  // Operands have 14 bits, so index 16384 and above cannot be encoded.
  if (index >= kRegistryOperandLimit) Fail(L"script too large");
  return static_cast<std::uint32_t>(index);
}

void CRegistryScript::Fail(const std::wstring& message) {
  // The position is m_pos when Fail is called, a character offset into the text.
  m_error = message + L" (at character " + std::to_wstring(m_pos) + L")";
  throw CParseError{};
}

}  // namespace ATL
