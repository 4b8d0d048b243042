// Fires one method of an event sink through its IDispatch.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace ATL {

// Invokes dispid as a method with params; result (when given) is emptied first.
// On failure the sink's exception information becomes the calling thread's
// error information. Returns the Invoke result.
HRESULT InvokeSinkMethod(IDispatch* sink, DISPID dispid, DISPPARAMS* params, VARIANT* result);

}  // namespace ATL
