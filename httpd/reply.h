#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "httpd/header.h"

namespace httpd {

// One answer of the server: a status, headers, and either content or a body.
struct CReply {
  // The numeric HTTP code; 0 is a reply without a status line (a stream part).
  enum EStatusT {
    none = 0,
    ok = 200,
    created = 201,
    accepted = 202,
    no_content = 204,
    multiple_choices = 300,
    moved_permanently = 301,
    moved_temporarily = 302,
    not_modified = 304,
    bad_request = 400,
    unauthorized = 401,
    forbidden = 403,
    not_found = 404,
    internal_server_error = 500,
    not_implemented = 501,
    bad_gateway = 502,
    service_unavailable = 503,
  };

  EStatusT status = none;
  std::vector<CHeader> headers;     // written in order; an empty name is skipped
  std::string content;              // the payload when not empty
  std::vector<unsigned char> body;  // the payload when the content is empty

  // Process-wide constants: unknown statuses get the 500 texts.
  static std::string_view StatusLine(EStatusT status);
  static std::string_view StockContent(EStatusT status);

  // The wire layout as one gathered write, nothing copied: the buffers point into
  // the reply and into the constant status lines, so the reply must outlive the write.
  static std::vector<boost::asio::const_buffer> ToBuffers(const CReply& reply);
  // The same bytes in two buffers, the status line and headers copied into head and
  // the payload pointed to: one send of few pieces (both must outlive the write).
  static std::array<boost::asio::const_buffer, 2> Gather(const CReply& reply, std::string& head);

  // The stock page of the status, with the message in a <div> when there is one.
  static CReply StockReply(EStatusT status, const std::string& message = std::string());

  // 302 to the location; "Set-Cookie" only when the cookie text is not empty.
  static CReply Redirect(const std::string& location, const std::string& cookie = std::string());
};

}  // namespace httpd
