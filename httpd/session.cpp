/*
 * Keeps logged-in sessions in a bounded set ordered by recent use, and logs users in from a
 * request's query. m_Recency holds the sessions with the most recent at the front, and m_ById maps
 * each id to its list node; both change only under m_Mutex. Every removal clears the session's
 * authenticated flag, so holders of a dropped session see it as logged out.
 */
#include "httpd/session.h"

#include <windows.h>
#include <objbase.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>

#include "configuration/configuration_manager.h"
#include "httpd/cookies.h"
#include "support/md5.h"
#include "httpd/request.h"
#include "mod_marvik/facade.h"

namespace httpd {
namespace session {

CSessionSet g_Sessions;

CSessionPtr CSessionSet::Find(const std::string& id) {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  const auto found = m_ById.find(id);
  if (found == m_ById.end()) return CSessionPtr();
  // Splice moves the node to the front without invalidating the iterator that m_ById stores for
  // it.
  m_Recency.splice(m_Recency.begin(), m_Recency, found->second);
  return *found->second;
}

CSessionPtr CSessionSet::Create(const std::string& user, const std::string& id) {
  auto session = std::make_shared<CSession>(user, id);
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  session->authenticated = true;
  while (m_Recency.size() >= m_Limit) RemoveLocked(std::prev(m_Recency.end()));
  const auto existing = m_ById.find(id);
  // A repeated id replaces the older session, which is logged out when it is removed.
  if (existing != m_ById.end()) RemoveLocked(existing->second);
  m_Recency.push_front(session);
  // Emplace cannot find the id here, since any older entry for it was erased above.
  m_ById.emplace(id, m_Recency.begin());
  return session;
}

void CSessionSet::Destroy(const CSessionPtr& session) {
  if (!session) return;
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  session->authenticated = false;
  const auto found = m_ById.find(session->id);
  // Only this very object is removed; a newer session under the same id stays, though the passed
  // one is still marked logged out.
  if (found != m_ById.end() && *found->second == session) RemoveLocked(found->second);
}

std::size_t CSessionSet::Size() const {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  return m_Recency.size();
}

void CSessionSet::RemoveLocked(RecencyList::iterator where) {
  (*where)->authenticated = false;
  // The map entry is erased first because the id is read through the list node that is erased
  // next.
  m_ById.erase((*where)->id);
  m_Recency.erase(where);
}

CSessionPtr FindSession(const std::string& id) { return g_Sessions.Find(id); }

CSessionPtr CreateSession(const std::string& user, const std::string& id) {
  return g_Sessions.Create(user, id);
}

void DestroySession(const CSessionPtr& session) { g_Sessions.Destroy(session); }

std::string NewSessionId() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) throw std::runtime_error("Failed to create a session id.");
  // 36 characters plus the terminating NUL, grouped 8-4-4-4-12; for example, a Data1 of 0x1A
  // prints as 0000001A.
  char text[37];
  std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

namespace {

bool IsMd5Digest(const std::string& text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool CheckCredentials(const std::string& user, const std::string& password) {
  if (AuthenticateUser(user, password)) return true;
  // The empty-password refusal applies only to the stored-users fallback, after AuthenticateUser
  // has already been asked.
  if (password.empty()) return false;
  std::string stored;
  if (!configuration::CConfigurationManager::Instance().FindUser(user, stored)) return false;
  // A stored digest is matched only by the digest of the typed password: typing the
  // digest itself must not log anyone in.
  if (IsMd5Digest(stored)) return boost::algorithm::iequals(stored, support::Md5Hex(password));
  // A stored value that is not 32 hex digits is compared as plain text, ignoring case.
  return boost::algorithm::iequals(stored, password);
}

CSessionPtr LoginFromQuery(const CRequest& request) {
  // The cookie's session is returned whenever no new login happens, including when the credentials
  // fail.
  CSessionPtr result = FindSession(GetSessionIdFromCookie(request.headers));
  const auto user = request.parameters.find("u");
  const auto password = request.parameters.find("p");
  if (user == request.parameters.end() || password == request.parameters.end()) return result;
  // Another site's link must not sign the browser in to an account of its choosing.
  if (IsCrossSiteRequest(request.headers)) return result;
  if (!CheckCredentials(user->second, password->second)) return result;
  // A successful login always gets a fresh id; the cookie's old session stays in the set until it
  // is evicted.
  return CreateSession(user->second, NewSessionId());
}

}  // namespace session
}  // namespace httpd
