#pragma once
// One server that the SDK's root lists; events find it by its name.
#include <string>

#include "atl/bstr.h"
#include "atl/com_ptr.h"
#include "atl/hresult.h"
#include "atl/variant.h"
#include "atl/com_object.h"
#include "dvrsim/dvrmarvik.h"

namespace mod_marvik {

class CDVRServer : public ATL::CComObjectRootEx<ATL::CComMultiThreadModelNoCS>, public IUnknown {
 public:
  BEGIN_COM_MAP(CDVRServer)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()

  virtual ~CDVRServer() = default;

  // Name and identifier from the SDK server; the identifier falls back on
  // "address@user" when the server has none. Raises on SDK failures.
  void Init(IDVRMarvikServer* server);

  ATL::CComPtr<IDVRMarvikServer> Server;
  std::wstring Name;
  std::wstring Id;
  int Connected = 0;  // guarded by the controller's list lock
};

typedef ATL::CComObject<CDVRServer> CDVRServerObject;
typedef ATL::CComPtr<CDVRServerObject> CDVRServerPtr;

}  // namespace mod_marvik
