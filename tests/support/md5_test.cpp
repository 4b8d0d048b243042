// MD5 against the RFC 1321 test suite and the padding boundaries.
#include "support/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

// Besides the standard vectors, the run of 'a' strings covers MD5's 64-byte block. At 55 bytes the
// padding byte and the 8-byte length still fit in one block, and at 56 they force a second one.
// 63, 64 and 65 straddle the block edge, and 128 is two full blocks.
TEST(Md5, KnownDigests) {
  const struct {
    std::string text;
    const char* digest;
  } table[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
      {std::string("\x80\xff\xc8\0", 4), "cc59256b829c27cd0c93a630076f7a2c"},
  };
  // The size is streamed with each failure, because several inputs print identically.
  for (const auto& t : table) EXPECT_EQ(Md5Hex(t.text), t.digest) << t.text.size();
}

TEST(Md5, PiecewiseUpdateEqualsOneShot) {
  const std::string text(200, 'q');
  // The pieces split 200 bytes below, at and across the 64-byte block; for example, 130 gives
  // pieces of 130 and 70.
  for (std::size_t piece : {1u, 7u, 55u, 64u, 65u, 130u}) {
    CMd5Context context;
    Md5Init(context);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      // This clamps the last piece: with piece 7, that is 28 pieces of 7 followed by one of 4.
      const std::size_t n = std::min(piece, text.size() - at);
      Md5Update(context, reinterpret_cast<const unsigned char*>(text.data()) + at, n);
    }
    unsigned char digest[16];
    Md5Final(digest, context);
    std::string hex;
    // Each byte becomes two lowercase digits, high nibble first, the form Md5Hex's results take in
    // the table above.
    for (unsigned char b : digest)
      hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(hex, Md5Hex(text)) << piece;
  }
}

}  // namespace
}  // namespace support
