/*
 * Copies a screen rectangle through GDI into a top-down 32-bit DIB, keeps the RGB part of each
 * pixel, and writes it as a minimal PNG. The PNG has an IHDR chunk, one IDAT chunk holding a zlib
 * stream of stored blocks with its Adler-32 trailer, and an IEND chunk. Each chunk is framed by a
 * big-endian length and a CRC. The file goes to a screenshots folder found from the executable's
 * path.
 */
#include "tests/shell/screen_capture.h"

#include <cstdio>

namespace testing_tray {

namespace {

// Computes the bitwise reflected CRC-32 that PNG chunks carry, one byte at a time without a table.
// The mask 0u - (crc & 1) is all ones only when the low bit is set, so the polynomial is applied
// just then.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Writes the most significant byte first, as PNG requires; 0x12345678 is written as 12 34 56 78.
void PutBig32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and data but not the length, so it starts just after the length.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBig32(out, Crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored (uncompressed) blocks: screenshots are small.
std::vector<uint8_t> Store(const std::vector<uint8_t>& raw) {
  // Writes the two-byte zlib header.
  std::vector<uint8_t> out{0x78, 0x01};
  size_t offset = 0;
  // Because this is a do-while, empty input still gets one final stored block of length 0.
  do {
    // A stored block holds at most 65535 bytes, so 100000 bytes become a block of 65535 and a last
    // block of 34465.
    const size_t length = std::min<size_t>(65535, raw.size() - offset);
    const bool last = offset + length == raw.size();
    // This header byte carries only the final-block bit, with block type 00, meaning stored.
    out.push_back(last ? 1 : 0);
    // LEN is written low byte first, then NLEN as its one's complement.
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(~length));
    out.push_back(static_cast<uint8_t>(~length >> 8));
    out.insert(out.end(), raw.begin() + offset, raw.begin() + offset + length);
    offset += length;
  } while (offset < raw.size());
  // The Adler-32 checksum of the uncompressed bytes, appended big-endian, closes the zlib stream.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(out, b << 16 | a);
  return out;
}

std::wstring ScreenshotFolder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  // Uses the last "\build\" in the path; adding 6 keeps "\build" without its trailing backslash,
  // so "C:\src\build\tests\x.exe" gives "C:\src\build". Without it, the executable's own folder is
  // used.
  const size_t build = folder.rfind(L"\\build\\");
  folder = build == std::wstring::npos ? folder.substr(0, folder.rfind(L'\\'))
                                       : folder.substr(0, build + 6);
  folder += L"\\screenshots";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

}  // namespace

std::vector<uint32_t> CaptureScreen(const RECT& area) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  // The vector is sized first, so if the DIB cannot be made the result is all zero but still width
  // times height.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so rows come out from the top, matching the PNG's
  // row order.
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    ::GdiFlush();
    const auto* source = static_cast<const uint32_t*>(bits);
    // Masking drops the top byte and leaves 0x00RRGGBB.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = source[i] & 0xFFFFFF;
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

std::wstring SaveScreenPng(const RECT& area, const std::wstring& name) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  // An empty or inverted rectangle returns an empty path before any capture.
  if (width <= 0 || height <= 0) return std::wstring();
  const std::vector<uint32_t> pixels = CaptureScreen(area);
  std::vector<uint8_t> raw;
  // Each row is one filter byte plus three bytes per pixel; a 2x2 area gives 14 bytes.
  raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  // Writes the eight-byte PNG signature.
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header, static_cast<uint32_t>(height));
  // The fields are bit depth 8, colour type 2 (truecolour), and zero for compression, filter and
  // interlace.
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", Store(raw));
  PutChunk(png, "IEND", {});
  const std::wstring path = ScreenshotFolder() + L"\\" + name + L".png";
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (!file) return std::wstring();
  // The path is returned only when every byte was written.
  const bool written = fwrite(png.data(), 1, png.size(), file) == png.size();
  fclose(file);
  return written ? path : std::wstring();
}

}  // namespace testing_tray
