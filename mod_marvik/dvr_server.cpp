#include "mod_marvik/dvr_server.h"

#include "support/format_string.h"

namespace mod_marvik {
namespace {
std::wstring Text(const ATL::CComBSTR& text) { return text.m_str ? text.m_str : L""; }
void Check(HRESULT hr) {
  if (FAILED(hr)) ATL::AtlThrow(hr);
}
}  // namespace

void CDVRServer::Init(IDVRMarvikServer* server) {
  Server = server;
  ATL::CComBSTR name, id;
  Check(server->GetName(&name));
  Name = Text(name);
  Check(server->GetId(&id));
  Id = Text(id);
  if (Id.empty()) {
    ATL::CComBSTR address, user;
    Check(server->GetAddress(&address));
    Check(server->GetUserName(&user));
    Id = ATL::FormatString(L"%ls@%ls", Text(address).c_str(), Text(user).c_str());
  }
}

}  // namespace mod_marvik
