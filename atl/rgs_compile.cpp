// Build tool, run on the build host: compiles a registry script text into the
// C++ tables of its program, for the interpreter to run without parsing.
//   rgs_compile SCRIPT.rgs OUTPUT.cpp PREFIX
// defines PREFIX##Words, PREFIX##Strings, PREFIX##Dwords and PREFIX##Binaries.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "atl/registry_script.h"

namespace {

// Used only for error messages: characters past ASCII become '?'.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Builds a wide C++ literal. Characters outside printable ASCII become \xHHHH, and the literal is
// then closed and reopened so that a following hex digit cannot extend the escape: "é1" gives
// L"\x00E9" L"1".
std::string Literal(const std::wstring& text) {
  std::string out = "L\"";
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\x%04X\" L\"", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: rgs_compile SCRIPT OUTPUT PREFIX\n");
    // Exit code 2 for wrong usage, 1 for read, compile or write failures.
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rgs_compile: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Scripts are ASCII.
  const std::wstring text(bytes.begin(), bytes.end());

  ATL::CRegistryScript script;
  std::wstring error;
  if (!script.Compile(text, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], Narrow(error).c_str());
    return 1;
  }

  const std::string prefix = argv[3];
  std::ostringstream out;
  out << "// Compiled from " << argv[1] << " by rgs_compile at build time.\n"
      << "#include \"atl/registry_program.h\"\n\n"
      << "extern const std::uint32_t " << prefix << "Words[] = {";
  // Six words per output line.
  for (std::size_t i = 0; i < script.Words().size(); ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "0x%08Xu", static_cast<unsigned>(script.Words()[i]));
    out << (i % 6 == 0 ? "\n    " : " ") << word << ",";
  }
  out << "\n};\n\nextern const ATL::CRegistryProgramString " << prefix << "Strings[] = {\n";
  for (const auto& s : script.Strings())
    out << "    {" << Literal(s.text) << ", " << (s.expand ? 1 : 0) << "},\n";
  // The closing null entry is the one ExpandRegistryOperand treats as having no text.
  out << "    {nullptr, 0},\n};\n\nextern const ATL::CRegistryProgramDword " << prefix
      << "Dwords[] = {\n";
  // Every dword is emitted as a text entry holding a string index, which is converted when the
  // program runs.
  for (std::uint32_t index : script.DwordTexts()) out << "    {" << index << "u, 1},\n";
  out << "    {0u, 0},\n};\n\nextern const ATL::CRegistryProgramBinary " << prefix
      << "Binaries[] = {\n";
  // The string index goes in the size field with the hex-text flag set, and BuildValue reads it
  // back from there.
  for (std::uint32_t index : script.BinaryTexts()) out << "    {nullptr, " << index << "u, 1},\n";
  out << "    {nullptr, 0u, 0},\n};\n";

  std::ofstream file(argv[2], std::ios::binary);
  file << out.str();
  // All output is written at once, and the flush reports any write failure.
  if (!file.flush()) {
    std::fprintf(stderr, "rgs_compile: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
