// The About box: product name, the executable's product and file versions, a
// web link and an e-mail link, and a warning text whose length sizes the box.
// Its texts carry text macros, expanded when it opens. Shown modally on the
// thread that calls DoModal.
#pragma once

#include <windows.h>

#include "atl/window_impl.h"
#include "shell/resources/resource.h"
#include "support/hyper_static.h"
#include "support/window_with_text_replacements.h"

class CAboutDialog : public ATL::CDialogImpl<CAboutDialog>,
                     public ATL::CWindowWithTextReplacementsT<CAboutDialog, &ATL::g_Replacements> {
 public:
  enum { IDD = IDD_ABOUT };

  CAboutDialog() = default;
  ~CAboutDialog() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId) override;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCloseCommand(UINT, WPARAM wParam, LPARAM, BOOL&);

  void CreateFonts();
  void FitWarningText();
  void FillVersionLines();
  void DeleteFonts() noexcept;

  HFONT m_hTitleFont = nullptr;
  HFONT m_hWarningFont = nullptr;
  CHyperStatic m_webLink;
  CHyperStatic m_emailLink;
};
