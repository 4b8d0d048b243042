#pragma once
#include <cstddef>
#include <tuple>

#include <boost/logic/tribool.hpp>

#include "httpd/request.h"

namespace httpd {

// Turns bytes into a request, one byte at a time, so a request may arrive split
// across any number of reads. Knows no body: a request ends at its empty line.
class CRequestParser {
 public:
  // Request line and headers together, CR LF included. A peer that sends more
  // gets "bad" (the stock 400) instead of growing the request without bound.
  static constexpr std::size_t kMaxRequestSize = 16 * 1024;

  CRequestParser() = default;

  // Back to the start of a request; the caller resets the request with it.
  void Reset();

  // true: the request is complete; false: it is bad; indeterminate: more bytes.
  boost::tribool Consume(CRequest& request, char input);

  // Feeds [first, last) and stops after the first byte that decides; returns the
  // result (indeterminate when the bytes ran out) and the position after that byte.
  template <typename InputIterator>
  std::tuple<boost::tribool, InputIterator> Parse(CRequest& request, InputIterator first,
                                                  InputIterator last) {
    while (first != last) {
      const boost::tribool result = Consume(request, *first++);
      if (result || !result) return std::make_tuple(result, first);
    }
    return std::make_tuple(boost::tribool(boost::indeterminate), first);
  }

 private:
  enum class EStateT {
    RequestStart,
    Method,
    Uri,
    VersionH,
    VersionT1,
    VersionT2,
    VersionP,
    VersionSlash,
    MajorStart,
    Major,
    MinorStart,
    Minor,
    RequestLineLf,
    LineStart,
    Continuation,
    HeaderName,
    BlankBeforeValue,
    HeaderValue,
    HeaderLf,
    FinalLf,
  };

  boost::tribool Step(CRequest& request, char input);

  EStateT m_state = EStateT::RequestStart;
  std::size_t m_consumed = 0;
};

}  // namespace httpd
