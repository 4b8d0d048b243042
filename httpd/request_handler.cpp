#include "httpd/request_handler.h"

#include <winsock2.h>  // before windows.h, for Asio
#include <windows.h>

#include <boost/filesystem.hpp>

#include "configuration/configuration_manager.h"
#include "configuration/log_writers.h"
#include "httpd/access_rules.h"
#include "httpd/connection.h"
#include "httpd/cookies.h"
#include "httpd/mime_types.h"
#include "httpd/session.h"
#include "httpd/url_decoding.h"

namespace httpd {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string JoinAsText(const std::string& left, const std::string& right) {
  if (left.empty() || right.empty() || IsSeparator(left.back()) || IsSeparator(right.front()))
    return left + right;
  return left + '/' + right;
}

// Absence is a plain false; other failures of the query are raised.
bool IsDirectory(const std::string& path) {
  boost::system::error_code ec;
  const auto status = boost::filesystem::status(path, ec);
  if (ec && !boost::filesystem::status_known(status))
    throw boost::filesystem::filesystem_error("status", path, ec);
  return boost::filesystem::is_directory(status);
}

bool IsRegularFile(const std::string& path) {
  boost::system::error_code ec;
  const auto status = boost::filesystem::status(path, ec);
  if (ec && !boost::filesystem::status_known(status))
    throw boost::filesystem::filesystem_error("status", path, ec);
  return boost::filesystem::is_regular_file(status);
}

// The page's path under the root and in the file system, after the folder's
// index page and the ".forbidden" markers are looked at; false with the reply
// when there is no such page to serve.
bool ResolvePage(const std::string& documentRoot, const std::string& decodedPath,
                 std::string& urlPath, std::string& fullPath, CReply& reply) {
  urlPath = decodedPath;
  fullPath = MakeFullPath(documentRoot, urlPath);
  if (fullPath.empty()) {
    reply = CReply::StockReply(CReply::not_found);
    return false;
  }
  if (IsDirectory(fullPath)) {
    urlPath = JoinAsText(decodedPath, "index.html");
    fullPath = MakeFullPath(documentRoot, urlPath);
    if (fullPath.empty() || !IsRegularFile(fullPath)) {
      reply = CReply::StockReply(CReply::forbidden);
      return false;
    }
  }
  std::string marker;
  // The last element is a file: either no directory above, or the index page just checked.
  if (IsForbiddenPath(urlPath, documentRoot, &marker, true)) {
    WriteTraceLog(".forbidden in the " + marker + " found.\n");
    reply = CReply::StockReply(CReply::forbidden);
    return false;
  }
  return true;
}

bool IsAuthenticated(const session::CSessionPtr& session) {
  return session && session->IsAuthenticated();
}

// The session gate for protected pages: nothing when the request may go on.
bool PassesSessionGate(const CRequest& request, const std::string& urlPath, CReply& reply) {
  const auto cookieSession = session::FindSession(GetSessionIdFromCookie(request.headers));
  if (IsPublicPage(urlPath)) {
    if ((PathEquals(urlPath, "/login.html") || PathEquals(urlPath, "/login.dyn")) &&
        IsAuthenticated(cookieSession)) {
      reply = CReply::Redirect("/alreadylogged.html", "");
      return false;
    }
    return true;
  }
  if (IsAuthenticated(cookieSession)) return true;
  const auto login = session::LoginFromQuery(request);
  if (IsAuthenticated(login)) {
    // Back to the same page with the cookie, and the credentials leave the address.
    reply = CReply::Redirect(
        SameSiteLocation(request.uri),
        MakeSessionCookie(GetHostHeader(request.headers), login->GetId(), ServerDomain()));
    return false;
  }
  reply = CReply::Redirect("/notauthorized.html", "");
  return false;
}

}  // namespace

std::string ServerDomain() {
  return configuration::CConfigurationManager::Instance().GetHttpdSetting("WebServer.ServerDomain");
}

std::string MakeFullPath(const std::string& documentRoot, const std::string& path) {
  const std::string joined = JoinAsText(documentRoot, path);
  char buffer[MAX_PATH];
  const DWORD length = GetFullPathNameA(joined.c_str(), MAX_PATH, buffer, nullptr);
  if (length == 0 || length >= MAX_PATH) return std::string();
  return std::string(buffer, length);
}

void CRequestHandler::HandleRequest(CRequest& request, CReply& reply,
                                    const ConnectionPtr& connection) const {
  std::string decodedPath;
  if (!DecodeUrl(request, decodedPath)) {
    reply = CReply::StockReply(CReply::bad_request);
    return;
  }
  // A NUL would cut the path short in the file system, a ':' names a drive or an
  // alternate data stream, and an encoded '?' is no file name character (after it
  // "/a.html%3F" would dodge the extension rules): none names a file under the root.
  if (decodedPath.empty() || decodedPath[0] != '/' || decodedPath.find("..") != std::string::npos ||
      decodedPath.find_first_of(std::string(":?\0", 3)) != std::string::npos) {
    reply = CReply::StockReply(CReply::bad_request);
    return;
  }
  const std::string documentRoot =
      configuration::CConfigurationManager::Instance().GetHttpdSetting("WebPath.DocumentRoot");
  if (documentRoot.empty()) {
    // Without a root every path would resolve against the whole drive.
    reply = CReply::StockReply(CReply::internal_server_error);
    return;
  }
  std::string urlPath;
  std::string fullPath;
  if (const CConnection::CResolvedPage* page =
          connection ? connection->RecentlyResolvedPage() : nullptr) {
    urlPath = page->urlPath;
    fullPath = page->fullPath;
  } else {
    if (!ResolvePage(documentRoot, decodedPath, urlPath, fullPath, reply)) return;
    if (connection) connection->RememberResolvedPage(urlPath, fullPath);
  }
  const std::string extension = GetExtension(fullPath);
  if (extension.empty()) {
    reply = CReply::StockReply(CReply::not_found);
    return;
  }
  if (IsProtectedExtension(extension) && !PassesSessionGate(request, urlPath, reply)) return;
  if (IsDynamicExtension(extension)) {
    reply = DispatchDynamic(request, urlPath, connection);
  } else {
    reply = ReplyStaticFile(fullPath, GetMimeType(extension));
  }
}

CReply CRequestHandler::ReplyStaticFile(const std::string& fullPath, const std::string& mimeType) {
  const HANDLE file =
      CreateFileA(fullPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return CReply::StockReply(CReply::not_found);
  std::unique_ptr<void, decltype(&CloseHandle)> owner(file, &CloseHandle);

  CReply reply;
  reply.status = CReply::ok;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1 << 30))
    reply.content.reserve(static_cast<std::size_t>(size.QuadPart));
  char chunk[16384];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &read, nullptr))
      return CReply::StockReply(CReply::internal_server_error);
    if (read == 0) break;
    reply.content.append(chunk, read);
  }
  reply.headers.push_back(CHeader{"Content-Length", std::to_string(reply.content.size())});
  reply.headers.push_back(CHeader{"Content-Type", mimeType});
  return reply;
}

}  // namespace httpd
