#pragma once
// A logged-in browser, and the process-wide set of them.
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "support/slim_lock.h"

namespace httpd {
struct CRequest;

namespace session {

class CSession {
 public:
  CSession(std::string user, std::string id) : user(std::move(user)), id(std::move(id)) {}
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  std::string GetId() const { return id; }
  std::string GetUser() const { return user; }
  // Written only under the set's mutex; read anywhere.
  bool IsAuthenticated() const { return authenticated.load(); }

 private:
  friend class CSessionSet;
  std::atomic<bool> authenticated{false};
  const std::string user;
  const std::string id;
};

typedef std::shared_ptr<CSession> CSessionPtr;

// Sessions by id, most recently used first. At the bound the least recently used
// session is dropped and behaves like a logged-out one. Any thread.
class CSessionSet {
 public:
  static constexpr std::size_t kDefaultLimit = 4096;

  explicit CSessionSet(std::size_t limit = kDefaultLimit) : m_Limit(limit ? limit : 1) {}
  CSessionSet(const CSessionSet&) = delete;
  CSessionSet& operator=(const CSessionSet&) = delete;

  // The session with this id, or none; a found session becomes the most recent.
  CSessionPtr Find(const std::string& id);
  // Makes an authenticated session and inserts it; no other thread sees it half made.
  CSessionPtr Create(const std::string& user, const std::string& id);
  // Clears the flag, then takes the session out. Holders keep a valid object.
  void Destroy(const CSessionPtr& session);
  std::size_t Size() const;

 private:
  typedef std::list<CSessionPtr> RecencyList;
  void RemoveLocked(RecencyList::iterator where);

  mutable support::CSlimLock m_Mutex;
  RecencyList m_Recency;
  std::unordered_map<std::string, RecencyList::iterator> m_ById;
  const std::size_t m_Limit;
};

extern CSessionSet g_Sessions;

CSessionPtr FindSession(const std::string& id);
CSessionPtr CreateSession(const std::string& user, const std::string& id);
void DestroySession(const CSessionPtr& session);

// 36 upper-case hexadecimal digits and dashes from a new GUID, without braces.
std::string NewSessionId();

// Asks the DVR server first, then the web users file. May block in the DVR module:
// call it with no session lock held.
bool CheckCredentials(const std::string& user, const std::string& password);

// The cookie's session, or a new authenticated one when "u" and "p" pass the check
// and the request does not come from another site.
CSessionPtr LoginFromQuery(const CRequest& request);

}  // namespace session
}  // namespace httpd
