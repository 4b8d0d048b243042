// The compiled form of a registry script: 32-bit instruction words and three
// operand tables. Portable (no Windows header): the build-time script compiler
// writes these tables, the interpreter runs them.
#pragma once

#include <cstdint>

namespace ATL {

// Bits 28-31 opcode, 14-27 operand B, 0-13 operand A. The word 0 ends a program.
enum class ERegistryOpcode : std::uint32_t {
  End = 0,
  NoRemove = 1,
  ForceRemove = 2,
  Key = 3,
  Block = 5,
  EndBlock = 6,
  Root = 7,
  Sz = 8,
  MultiSz = 9,
  Dword = 10,
  Binary = 11,
};

constexpr std::uint32_t kRegistryOperandLimit = 1u << 14;

constexpr std::uint32_t RegistryWord(ERegistryOpcode op, std::uint32_t b = 0, std::uint32_t a = 0) {
  return (static_cast<std::uint32_t>(op) << 28) | ((b & 0x3FFF) << 14) | (a & 0x3FFF);
}
constexpr std::uint32_t RegistryWordOpcode(std::uint32_t word) { return word >> 28; }
constexpr std::uint32_t RegistryWordB(std::uint32_t word) { return (word >> 14) & 0x3FFF; }
constexpr std::uint32_t RegistryWordA(std::uint32_t word) { return word & 0x3FFF; }

// A key name, value name or value text; expand is non-zero when it holds %NAME% texts.
struct CRegistryProgramString {
  const wchar_t* text;
  int expand;
};
// A number; when isText is exactly 1, value indexes the string that gives it.
struct CRegistryProgramDword {
  std::uint32_t value;
  std::uint8_t isText;
};
// Bytes; when isHexText is exactly 1, size indexes the string of hex digits that gives them.
struct CRegistryProgramBinary {
  const std::uint8_t* data;
  std::uint32_t size;
  std::uint8_t isHexText;
};

}  // namespace ATL
