/*
 * Drives a byte-at-a-time state machine that fills a CRequest's method, URI, version numbers and
 * headers from the request line and the header block. Consume counts each byte against
 * kMaxRequestSize and then hands it to Step. Step switches on m_state and either appends the byte
 * to the field being read or moves to the next state. Each call answers indeterminate until the LF
 * of the empty line (true) or a byte the current state does not allow (false). m_state and
 * m_consumed outlive each call, so a parser needs Reset before it reads a new request.
 */
#include "httpd/request_parser.h"

#include <cstdint>

namespace httpd {
namespace {

// Bytes 128 to 255 are neither printable nor control characters here.
constexpr bool IsChar(char c) { return static_cast<signed char>(c) >= 0; }

// Bytes 128 to 255 are negative once sign-extended, so only 0 to 31 and 127 count; tab (9) is one
// of them.
constexpr bool IsCtl(char c) {
  const int v = static_cast<signed char>(c);
  return (v >= 0 && v <= 31) || v == 127;
}

// The separators that may not appear in a method or a header name, blank and tab included.
constexpr bool IsTSpecial(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}':
    case ' ':
    case '\t':
      return true;
    default:
      return false;
  }
}

// A 7-bit byte that is neither a control nor a separator: 'G' and '-' pass, ':' and ' ' fail.
constexpr bool IsToken(char c) { return IsChar(c) && !IsCtl(c) && !IsTSpecial(c); }

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 16-bit accumulation that wraps, as the version numbers are read by nothing.
std::uint16_t AddDigit(std::uint16_t number, char digit) {
  // Worked example: reading "11" gives 0*10+1 = 1, then 1*10+1 = 11; 6554 followed by '0' gives
  // 65540, which wraps to 4.
  return static_cast<std::uint16_t>(number * 10u + static_cast<unsigned>(digit - '0'));
}

}  // namespace

// Clearing m_consumed gives the next request its own byte budget; the request object itself is
// left untouched.
void CRequestParser::Reset() {
  m_state = EStateT::RequestStart;
  m_consumed = 0;
}

boost::tribool CRequestParser::Consume(CRequest& request, char input) {
  // The count is checked before the byte is parsed, so byte 16385 is refused even when it would
  // have completed the request.
  if (++m_consumed > kMaxRequestSize) return false;
  return Step(request, input);
}

boost::tribool CRequestParser::Step(CRequest& request, char input) {
  // Indeterminate means the byte was accepted and more are needed.
  const boost::tribool more = boost::indeterminate;
  switch (m_state) {
    case EStateT::RequestStart:
      // The first byte must be a token byte, so an empty method, or one that begins with a blank,
      // is bad.
      if (!IsToken(input)) return false;
      request.method.push_back(input);
      m_state = EStateT::Method;
      return more;
    case EStateT::Method:
      if (input == ' ') {
        m_state = EStateT::Uri;
        return more;
      }
      if (!IsToken(input)) return false;
      request.method.push_back(input);
      return more;
    case EStateT::Uri:
      // The URI ends at the first blank and keeps its bytes raw; only control bytes are refused.
      if (input == ' ') {
        m_state = EStateT::VersionH;
        return more;
      }
      if (IsCtl(input)) return false;
      request.uri.push_back(input);
      return more;
    // H, T, T, P and '/' each have their own state and must match exactly, with case significant.
    case EStateT::VersionH:
      if (input != 'H') return false;
      m_state = EStateT::VersionT1;
      return more;
    case EStateT::VersionT1:
      if (input != 'T') return false;
      m_state = EStateT::VersionT2;
      return more;
    case EStateT::VersionT2:
      if (input != 'T') return false;
      m_state = EStateT::VersionP;
      return more;
    case EStateT::VersionP:
      if (input != 'P') return false;
      m_state = EStateT::VersionSlash;
      return more;
    case EStateT::VersionSlash:
      if (input != '/') return false;
      // Both numbers are zeroed first because AddDigit adds to whatever the request already holds.
      request.http_version_major = 0;
      request.http_version_minor = 0;
      m_state = EStateT::MajorStart;
      return more;
    // MajorStart and MinorStart each require one digit, so "HTTP/.1" and "HTTP/1.\r" are bad.
    case EStateT::MajorStart:
      if (!IsDigit(input)) return false;
      request.http_version_major = AddDigit(request.http_version_major, input);
      m_state = EStateT::Major;
      return more;
    case EStateT::Major:
      if (input == '.') {
        m_state = EStateT::MinorStart;
        return more;
      }
      if (!IsDigit(input)) return false;
      request.http_version_major = AddDigit(request.http_version_major, input);
      return more;
    case EStateT::MinorStart:
      if (!IsDigit(input)) return false;
      request.http_version_minor = AddDigit(request.http_version_minor, input);
      m_state = EStateT::Minor;
      return more;
    case EStateT::Minor:
      // The request line must end in CR LF; a bare LF after the minor digits is refused.
      if (input == '\r') {
        m_state = EStateT::RequestLineLf;
        return more;
      }
      if (!IsDigit(input)) return false;
      request.http_version_minor = AddDigit(request.http_version_minor, input);
      return more;
    case EStateT::RequestLineLf:
      if (input != '\n') return false;
      m_state = EStateT::LineStart;
      return more;
    // This state sees the first byte of each header line. CR starts the closing empty line, a
    // blank or tab continues the last header, and any other byte must begin a new header name.
    case EStateT::LineStart:
      if (input == '\r') {
        m_state = EStateT::FinalLf;
        return more;
      }
      // Before the first header there is nothing to continue, so a leading blank fails the token
      // test below.
      if ((input == ' ' || input == '\t') && !request.headers.empty()) {
        m_state = EStateT::Continuation;
        return more;
      }
      if (!IsToken(input)) return false;
      // The header is pushed along with its first name byte, so later states can append through
      // headers.back().
      request.headers.push_back(CHeader{std::string(1, input), std::string()});
      m_state = EStateT::HeaderName;
      return more;
    case EStateT::Continuation:
      // Leading blanks of a continuation line are dropped and the rest is joined to the old value
      // with no separator: "a" continued by "  b" gives "ab".
      if (input == ' ' || input == '\t') return more;
      if (input == '\r') {
        m_state = EStateT::HeaderLf;
        return more;
      }
      if (IsCtl(input)) return false;
      request.headers.back().value.push_back(input);
      m_state = EStateT::HeaderValue;
      return more;
    case EStateT::HeaderName:
      if (input == ':') {
        m_state = EStateT::BlankBeforeValue;
        return more;
      }
      if (!IsToken(input)) return false;
      request.headers.back().name.push_back(input);
      return more;
    case EStateT::BlankBeforeValue:
      // Exactly one blank is required after the colon and skipped: "Host:x" is bad, and in "Host:
      // x" the second blank becomes part of the value.
      if (input != ' ') return false;
      m_state = EStateT::HeaderValue;
      return more;
    case EStateT::HeaderValue:
      if (input == '\r') {
        m_state = EStateT::HeaderLf;
        return more;
      }
      if (IsCtl(input)) return false;
      request.headers.back().value.push_back(input);
      return more;
    case EStateT::HeaderLf:
      if (input != '\n') return false;
      m_state = EStateT::LineStart;
      return more;
    case EStateT::FinalLf:
      // This is the only state that can answer true, and nothing moves on from it, so a following
      // request needs Reset.
      return input == '\n';
  }
  // Reached only for a state outside the enumeration, which counts as a bad request.
  return false;
}

}  // namespace httpd
