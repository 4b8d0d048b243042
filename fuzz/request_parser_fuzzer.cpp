// Parses the input whole and again in pieces whose sizes the input itself picks;
// both must give the same result at the same byte and the same request. A complete
// request's target is then decoded as the handler does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "httpd/request_parser.h"
#include "httpd/url_decoding.h"

namespace {

// result is 1 for a complete request, 0 for an error and 2 when more input is needed.
struct COutcome {
  int result;
  std::size_t consumed;
  httpd::CRequest request;
};

// An indeterminate tribool is neither true nor false, so it maps to 2.
int ToInt(boost::tribool t) { return t ? 1 : (!t ? 0 : 2); }

COutcome ParseWhole(const char* data, std::size_t size) {
  // result starts at 2 so that empty input, where ParsePieces never calls Parse, still matches the
  // whole parse's "needs more" with 0 bytes consumed.
  COutcome out{2, 0, {}};
  httpd::CRequestParser parser;
  auto [result, next] = parser.Parse(out.request, data, data + size);
  out.result = ToInt(result);
  out.consumed = static_cast<std::size_t>(next - data);
  return out;
}

COutcome ParsePieces(const char* data, std::size_t size) {
  COutcome out{2, 0, {}};
  httpd::CRequestParser parser;
  std::size_t at = 0;
  while (at < size) {
    // The piece size comes from the byte at the current position and runs from 1 to 17: a byte of
    // 65 gives 1+65%17=15.
    const std::size_t piece = 1 + static_cast<unsigned char>(data[at]) % 17;
    const char* end = data + std::min(size, at + piece);
    auto [result, next] = parser.Parse(out.request, data + at, end);
    // consumed is measured from the start of the input, so both parses report the same byte.
    out.consumed = static_cast<std::size_t>(next - data);
    out.result = ToInt(result);
    if (out.result != 2) break;
    // The next piece starts where the parser stopped.
    at = out.consumed;
  }
  return out;
}

bool Same(const httpd::CRequest& a, const httpd::CRequest& b) {
  if (a.method != b.method || a.uri != b.uri || a.headers.size() != b.headers.size()) return false;
  if (a.http_version_major != b.http_version_major || a.http_version_minor != b.http_version_minor)
    return false;
  for (std::size_t i = 0; i < a.headers.size(); ++i) {
    if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  const COutcome whole = ParseWhole(data, size);
  const COutcome pieces = ParsePieces(data, size);
  if (whole.result != pieces.result || whole.consumed != pieces.consumed ||
      !Same(whole.request, pieces.request)) {
    std::abort();
  }
  // The parser may consume at most one byte past its size limit.
  if (whole.consumed > httpd::CRequestParser::kMaxRequestSize + 1) std::abort();
  // A complete request must carry a method.
  if (whole.result == 1 && whole.request.method.empty()) std::abort();
  if (whole.result == 1) {
    httpd::CRequest request = whole.request;
    std::string path;
    // A target that decodes must give a path free of NUL.
    if (httpd::DecodeUrl(request, path) && path.find('\0') != std::string::npos) std::abort();
  }
  return 0;
}
