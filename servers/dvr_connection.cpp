/*
 * Splits a DVR connection text into host, port, user and password.
 */
#include "servers/dvr_connection.h"

#include <boost/lexical_cast.hpp>

#include "configuration/log_writers.h"

CDvrConnection ParseDvrConnection(const std::string& text) {
  std::string slots[4];
  std::size_t slot = 0;
  for (const char c : text) {
    // Only the first three colons split, so "h:80:u:p:q" gives host h, port 80, user u and
    // password "p:q".
    if (c == ':' && slot < 3) {
      ++slot;
    } else {
      slots[slot] += c;
    }
  }
  CDvrConnection result;
  result.host = slots[0];
  result.user = slots[2];
  result.password = slots[3];
  try {
    result.port = boost::lexical_cast<int>(slots[1]);
  } catch (const boost::bad_lexical_cast& e) {
    WriteTraceLog(e.what());
    result.port = 0;
  }
  return result;
}
