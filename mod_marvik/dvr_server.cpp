/*
 * Fills a server record from the SDK server: its name, and an identifier built from address and
 * user when the SDK's is empty.
 */
#include "mod_marvik/dvr_server.h"

#include "mod_marvik/sdk_text.h"
#include "support/format_string.h"

namespace mod_marvik {
namespace {}  // namespace

void CDVRServer::Init(IDVRMarvikServer* server) {
  Server = server;
  ATL::CComBSTR name, id;
  // A failing SDK call raises and keeps the fields set so far.
  ATL::AtlCheck(server->GetName(&name));
  Name = SdkText(name);
  ATL::AtlCheck(server->GetId(&id));
  Id = SdkText(id);
  if (Id.empty()) {
    ATL::CComBSTR address, user;
    ATL::AtlCheck(server->GetAddress(&address));
    ATL::AtlCheck(server->GetUserName(&user));
    Id = ATL::FormatString(L"%ls@%ls", SdkText(address).c_str(), SdkText(user).c_str());
  }
}

}  // namespace mod_marvik
