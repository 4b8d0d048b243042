#pragma once
// MD5 (RFC 1321), shared by the HTTP side (password digests) and the DVR module
// (the integration account). Portable: it builds natively too.
#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

// The running state of one MD5 digest (RFC 1321).
struct CMd5Context {
  std::uint32_t state[4];
  std::uint32_t count[2];  // message length in bits, low word first
  unsigned char buffer[64];
};

// The MD5 digest of the text's bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& text);

void Md5Init(CMd5Context& context);
void Md5Update(CMd5Context& context, const unsigned char* input, std::size_t length);
// Pads, writes the digest and clears the context.
void Md5Final(unsigned char digest[16], CMd5Context& context);
void Md5Transform(std::uint32_t state[4], const unsigned char block[64]);
void Md5Decode(std::uint32_t output[16], const unsigned char input[64]);

}  // namespace support
