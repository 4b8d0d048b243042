// The static control's handle wrapper: a window of the platform class "STATIC".
#pragma once

#include <windows.h>

namespace WTL {

template <class TBase>
class CStaticT : public TBase {
 public:
  CStaticT(HWND hWnd = nullptr) : TBase(hWnd) {}
  static const wchar_t* GetWndClassName() { return L"STATIC"; }
};

}  // namespace WTL
