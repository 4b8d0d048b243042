/*
 * Lays out a CReply as the bytes written to the socket, and builds the stock replies. Status lines
 * and stock pages come from one constant table searched in order, and unknown codes get the 500
 * entry. ForEachHeadPiece emits the head piece by piece. ToBuffers keeps each piece as a buffer
 * pointing at the reply and the constants, while Gather copies the pieces into one caller-owned
 * string. Both end with the payload that Payload picks.
 */
#include "httpd/reply.h"

#include <iterator>

namespace httpd {
namespace {

// One status's texts: the status line with its CRLF, and the HTML page that StockReply sends as
// content.
struct CStatusText {
  CReply::EStatusT status;
  std::string_view line;
  std::string_view page;
};

// Constant-initialised, so the texts exist before any code runs and a write may
// refer to them until the process ends. The 204 heading "204 Content" is the text
// this server has always sent.
constexpr CStatusText kStatusTexts[] = {
    {CReply::ok, "HTTP/1.1 200 OK\r\n",
     "<html><head><title>OK</title></head><body><h1>200 OK</h1></body></html>"},
    {CReply::created, "HTTP/1.1 201 Created\r\n",
     "<html><head><title>Created</title></head><body><h1>201 Created</h1></body></html>"},
    {CReply::accepted, "HTTP/1.1 202 Accepted\r\n",
     "<html><head><title>Accepted</title></head><body><h1>202 Accepted</h1></body></html>"},
    {CReply::no_content, "HTTP/1.1 204 No Content\r\n",
     "<html><head><title>No Content</title></head><body><h1>204 Content</h1></body></html>"},
    {CReply::multiple_choices, "HTTP/1.1 300 Multiple Choices\r\n",
     "<html><head><title>Multiple Choices</title></head><body><h1>300 Multiple "
     "Choices</h1></body></html>"},
    {CReply::moved_permanently, "HTTP/1.1 301 Moved Permanently\r\n",
     "<html><head><title>Moved Permanently</title></head><body><h1>301 Moved "
     "Permanently</h1></body></html>"},
    {CReply::moved_temporarily, "HTTP/1.1 302 Moved Temporarily\r\n",
     "<html><head><title>Moved Temporarily</title></head><body><h1>302 Moved "
     "Temporarily</h1></body></html>"},
    {CReply::not_modified, "HTTP/1.1 304 Not Modified\r\n",
     "<html><head><title>Not Modified</title></head><body><h1>304 Not Modified</h1></body></html>"},
    {CReply::bad_request, "HTTP/1.1 400 Bad Request\r\n",
     "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>"},
    {CReply::unauthorized, "HTTP/1.1 401 Unauthorized\r\n",
     "<html><head><title>Unauthorized</title></head><body><h1>401 Unauthorized</h1></body></html>"},
    {CReply::forbidden, "HTTP/1.1 403 Forbidden\r\n",
     "<html><head><title>Forbidden</title></head><body><h1>403 Forbidden</h1></body></html>"},
    {CReply::not_found, "HTTP/1.1 404 Not Found\r\n",
     "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>"},
    {CReply::internal_server_error, "HTTP/1.1 500 Internal Server Error\r\n",
     "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server "
     "Error</h1></body></html>"},
    {CReply::not_implemented, "HTTP/1.1 501 Not Implemented\r\n",
     "<html><head><title>Not Implemented</title></head><body><h1>501 Not "
     "Implemented</h1></body></html>"},
    {CReply::bad_gateway, "HTTP/1.1 502 Bad Gateway\r\n",
     "<html><head><title>Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>"},
    {CReply::service_unavailable, "HTTP/1.1 503 Service Unavailable\r\n",
     "<html><head><title>Service Unavailable</title></head><body><h1>503 Service "
     "Unavailable</h1></body></html>"},
};

// Linear search. The fallback recursion ends after one step because the 500 entry is in the table,
// so a code such as none or an unlisted 418 gets the 500 texts.
const CStatusText& FindStatus(CReply::EStatusT status) {
  for (const CStatusText& entry : kStatusTexts) {
    if (entry.status == status) return entry;
  }
  return FindStatus(CReply::internal_server_error);
}

// These are character arrays without a terminating NUL, so asio::buffer covers exactly their two
// bytes.
constexpr char kNameValueSeparator[] = {':', ' '};
constexpr char kCrLf[] = {'\r', '\n'};
constexpr char kHtmlType[] = "text/html; charset=utf-8";

}  // namespace

std::string_view CReply::StatusLine(EStatusT status) {
  // Status none yields an empty view, which ForEachHeadPiece takes as no status line at all.
  return status == none ? std::string_view() : FindStatus(status).line;
}

// Unlike StatusLine, this treats none as unknown, so it gets the 500 page.
std::string_view CReply::StockContent(EStatusT status) { return FindStatus(status).page; }

namespace {

// The status line and the header block, piece by piece, as they go on the wire.
template <class Sink>
void ForEachHeadPiece(const CReply& reply, Sink sink) {
  namespace asio = boost::asio;
  const std::string_view line = CReply::StatusLine(reply.status);
  if (!line.empty()) sink(asio::buffer(line.data(), line.size()));
  // With no headers the head stops here, without the blank line, so a status-less reply without
  // headers puts only its payload on the wire.
  if (reply.headers.empty()) return;
  for (const CHeader& h : reply.headers) {
    // A header with an empty name is dropped whole, value included.
    if (h.name.empty()) continue;
    sink(asio::buffer(h.name));
    sink(asio::buffer(kNameValueSeparator));
    sink(asio::buffer(h.value));
    sink(asio::buffer(kCrLf));
  }
  // The empty line that ends the header block.
  sink(asio::buffer(kCrLf));
}

// content is used whenever it is non-empty. body is used only when content is empty, and body may
// itself be empty.
boost::asio::const_buffer Payload(const CReply& reply) {
  return reply.content.empty() ? boost::asio::buffer(reply.body)
                               : boost::asio::buffer(reply.content);
}

}  // namespace

std::vector<boost::asio::const_buffer> CReply::ToBuffers(const CReply& reply) {
  std::vector<boost::asio::const_buffer> buffers;
  // Room for the status line, the closing CRLF and the payload, plus four pieces per header: two
  // headers reserve 11.
  buffers.reserve(3 + 4 * reply.headers.size());
  ForEachHeadPiece(reply, [&](boost::asio::const_buffer piece) { buffers.push_back(piece); });
  const boost::asio::const_buffer payload = Payload(reply);
  if (payload.size()) buffers.push_back(payload);
  return buffers;
}

std::array<boost::asio::const_buffer, 2> CReply::Gather(const CReply& reply, std::string& head) {
  // Cleared first, so a string reused across replies carries nothing over. The payload buffer is
  // returned even when it is empty.
  head.clear();
  ForEachHeadPiece(reply, [&](boost::asio::const_buffer piece) {
    head.append(static_cast<const char*>(piece.data()), piece.size());
  });
  return {boost::asio::buffer(head), Payload(reply)};
}

CReply CReply::StockReply(EStatusT status, const std::string& message) {
  CReply reply;
  reply.status = status;
  // Content-Length counts the stock page plus the message wrapped in a div: the message "x" adds
  // 12 bytes.
  reply.content = StockContent(status);
  if (!message.empty()) reply.content += "<div>" + message + "</div>";
  reply.headers = {{"Content-Length", std::to_string(reply.content.size())},
                   {"Content-Type", kHtmlType}};
  return reply;
}

CReply CReply::Redirect(const std::string& location, const std::string& cookie) {
  CReply reply;
  reply.status = moved_temporarily;
  reply.content = StockContent(moved_temporarily);
  reply.headers = {{"Location", location},
                   {"Content-Length", std::to_string(reply.content.size())},
                   {"Content-Type", kHtmlType}};
  // Set-Cookie comes after Content-Type, so it is the last header written.
  if (!cookie.empty()) reply.headers.push_back({"Set-Cookie", cookie});
  return reply;
}

}  // namespace httpd
