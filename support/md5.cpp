/*
 * Computes MD5 digests through calls on a shared CMd5Context, in order: Md5Init sets the starting
 * state, and Md5Update buffers bytes and passes every complete 64-byte block to Md5Transform.
 * Md5Final then pads the message, appends its bit length and writes the state out little-endian.
 * Md5Final clears the context, so another digest needs Md5Init again. Md5Hex runs the whole
 * sequence over a string's bytes.
 */
#include "support/md5.h"

#include <cstring>

namespace support {
namespace {

// Additive constants: the integer part of 2^32 * |sin(i + 1)|.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Shift amounts, four per round.
constexpr unsigned kShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n always comes from kShift and lies between 4 and 23, so both shifts stay below 32.
constexpr std::uint32_t RotateLeft(std::uint32_t x, unsigned n) {
  return (x << n) | (x >> (32 - n));
}

// Little-endian: the word 0x12345678 becomes the bytes 78 56 34 12.
void Encode(unsigned char* output, const std::uint32_t* input, std::size_t words) {
  for (std::size_t i = 0; i < words; ++i) {
    for (unsigned b = 0; b < 4; ++b)
      output[i * 4 + b] = static_cast<unsigned char>(input[i] >> (8 * b));
  }
}

}  // namespace

void Md5Init(CMd5Context& context) {
  context.count[0] = context.count[1] = 0;
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  std::memset(context.buffer, 0, sizeof context.buffer);
}

// The inverse of Encode: four bytes per word, lowest byte first.
void Md5Decode(std::uint32_t output[16], const unsigned char input[64]) {
  for (unsigned i = 0; i < 16; ++i) {
    output[i] = static_cast<std::uint32_t>(input[i * 4]) |
                (static_cast<std::uint32_t>(input[i * 4 + 1]) << 8) |
                (static_cast<std::uint32_t>(input[i * 4 + 2]) << 16) |
                (static_cast<std::uint32_t>(input[i * 4 + 3]) << 24);
  }
}

void Md5Transform(std::uint32_t state[4], const unsigned char block[64]) {
  std::uint32_t x[16];
  Md5Decode(x, block);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Four rounds of 16 steps, each round with its own mixing function and its own order of message
  // words. For example, step 17 reads word (5*17+1)%16 = 6, and step 33 reads word (3*33+5)%16 =
  // 8.
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned round = i / 16;
    std::uint32_t f = 0;
    unsigned word = 0;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        word = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * i) % 16;
        break;
    }
    const std::uint32_t next = b + RotateLeft(a + f + x[word] + kSine[i], kShift[round][i % 4]);
    // The registers rotate: the new value enters b and the others move down one place.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the previous state rather than replacing it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  std::memset(x, 0, sizeof x);
}

void Md5Update(CMd5Context& context, const unsigned char* input, std::size_t length) {
  // Bytes already waiting in the buffer, taken from the count before this input is added: a
  // count[0] of 496 bits gives index 62.
  std::size_t index = (context.count[0] >> 3) & 0x3f;
  // The bit count is 64 bits wide, carried from the low word into the high one.
  const std::uint64_t bits = static_cast<std::uint64_t>(length) << 3;
  const std::uint32_t low = context.count[0] + static_cast<std::uint32_t>(bits);
  // An unsigned sum smaller than its addend has wrapped, so one is carried into the high word.
  if (low < context.count[0]) ++context.count[1];
  context.count[0] = low;
  context.count[1] += static_cast<std::uint32_t>(bits >> 32);

  const std::size_t partLength = 64 - index;
  std::size_t i = 0;
  // Trace with index 62 and length 10: partLength 2 fills and hashes the buffer. The loop then
  // hashes no whole block, since 2 + 63 is not below 10, and the last 8 bytes go into the buffer
  // at 0.
  if (length >= partLength) {
    std::memcpy(&context.buffer[index], input, partLength);
    Md5Transform(context.state, context.buffer);
    for (i = partLength; i + 63 < length; i += 64) Md5Transform(context.state, &input[i]);
    index = 0;
  }
  if (length > i) std::memcpy(&context.buffer[index], &input[i], length - i);
}

void Md5Final(unsigned char digest[16], CMd5Context& context) {
  static const unsigned char kPadding[64] = {0x80};
  unsigned char bits[8];
  // The length is captured before padding, because the Update calls below also add to count.
  Encode(bits, context.count, 2);
  const std::size_t index = (context.count[0] >> 3) & 0x3f;
  // Pads to 56 bytes modulo 64, leaving 8 bytes for the length. Index 10 takes 46 bytes; index 56
  // takes 64, which costs an extra block.
  const std::size_t padLength = (index < 56) ? (56 - index) : (120 - index);
  Md5Update(context, kPadding, padLength);
  Md5Update(context, bits, 8);
  Encode(digest, context.state, 4);
  std::memset(&context, 0, sizeof context);
}

std::string Md5Hex(const std::string& text) {
  CMd5Context context;
  Md5Init(context);
  Md5Update(context, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  unsigned char digest[16];
  Md5Final(digest, context);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  // Each byte gives two digits, high nibble first: 0xa7 gives "a7".
  for (unsigned char byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0f]);
  }
  return out;
}

}  // namespace support
