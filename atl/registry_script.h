// Compiles the text syntax of registry scripts into the program form that
// CRegistryVirtualMachine runs. Portable: the build runs it on the host to
// embed compiled scripts, the registrar runs it on scripts held as text.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove '{...}' = s 'Name'
//       {
//         val ThreadingModel = s 'free'
//       }
//     }
//   }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "atl/registry_program.h"

namespace ATL {

class CRegistryScript {
 public:
  // Compiles text; on a syntax error returns false with a message in error.
  bool Compile(const std::wstring& text, std::wstring& error);

  // The program (ends with the word 0) and its tables. The string table starts
  // with the empty text and texts are shared; each table ends with an empty entry.
  const std::vector<std::uint32_t>& Words() const { return m_words; }
  struct CString {
    std::wstring text;
    bool expand;
  };
  const std::vector<CString>& Strings() const { return m_strings; }
  // Indexes into Strings(): numbers and bytes are kept as texts and converted when run.
  const std::vector<std::uint32_t>& DwordTexts() const { return m_dwordTexts; }
  const std::vector<std::uint32_t>& BinaryTexts() const { return m_binaryTexts; }

  // Tables in the interpreter's form; they point into this object.
  void BuildTables(std::vector<CRegistryProgramString>& strings,
                   std::vector<CRegistryProgramDword>& dwords,
                   std::vector<CRegistryProgramBinary>& binaries) const;

 private:
  struct CToken {
    std::wstring text;
    bool quoted = false;
  };
  class CParseError {};

  bool NextToken(CToken& token);
  CToken ExpectToken(const char* what);
  void CompileRoot(const CToken& root);
  // Keys and named values up to the closing brace.
  void CompileBlockBody();
  void CompileValue(std::uint32_t name);
  std::uint32_t AddString(const std::wstring& text);
  std::uint32_t CheckedIndex(std::size_t index);
  [[noreturn]] void Fail(const std::wstring& message);

  std::wstring m_text;
  std::size_t m_pos = 0;
  std::wstring m_error;
  std::vector<std::uint32_t> m_words;
  std::vector<CString> m_strings;
  std::vector<std::uint32_t> m_dwordTexts;
  std::vector<std::uint32_t> m_binaryTexts;
};

}  // namespace ATL
