/*
 * Gives each facade call a body that only returns false, leaving every output argument untouched.
 */
#include "mod_marvik/facade.h"

bool GetLiveFrame(std::wstring, videocodec::EResolutionT, std::vector<unsigned char>*, int&, int&) {
  return false;
}
bool IsServerConnected(const std::string&) { return false; }
bool GetAuthorizedDevices(const std::string&, DeviceList&) { return false; }
bool AuthenticateUser(const std::string&, const std::string&) { return false; }
