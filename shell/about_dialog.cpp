/*
 * Runs the About box's messages. Text macros are expanded first, then the box's own map runs. On
 * opening it builds two fonts, sets the warning text, resizes the box to fit it, fills the two
 * version lines and subclasses the two link controls. The fonts belong to the dialog; they are
 * deleted on WM_DESTROY and again, harmlessly, in the destructor.
 */
#include "shell/about_dialog.h"

#include <string>

#include "support/format_string.h"
#include "support/version_number.h"

namespace {

// A negative lfHeight asks for the character height: 12 points at 96 pixels per inch gives
// -MulDiv(12, 96, 72) = -16. Without a DC, 96 is assumed.
HFONT CreateDialogFont(HWND dialog, int points, int weight, BOOL italic, const wchar_t* face) {
  const HDC dc = ::GetDC(dialog);
  const int pixelsPerInch = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ::ReleaseDC(dialog, dc);
  LOGFONTW description{};
  description.lfHeight = -::MulDiv(points, pixelsPerInch, 72);
  description.lfWeight = weight;
  description.lfItalic = static_cast<BYTE>(italic);
  description.lfCharSet = DEFAULT_CHARSET;
  ::lstrcpynW(description.lfFaceName, face, LF_FACESIZE);
  return ::CreateFontIndirectW(&description);
}

}  // namespace

CAboutDialog::~CAboutDialog() { DeleteFonts(); }

BOOL CAboutDialog::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                                        LRESULT& result, DWORD mapId) {
  using Self = CAboutDialog;
  static constexpr ATL::CMessageMapEntry<Self> kMap[] = {
      ATL::OnMessage<Self>(WM_INITDIALOG, &Self::OnInitDialog),
      ATL::OnMessage<Self>(WM_DESTROY, &Self::OnDestroy),
      ATL::OnCommandId<Self>(IDOK, &Self::OnCloseCommand),
      ATL::OnCommandId<Self>(IDCANCEL, &Self::OnCloseCommand),
  };
  // An exception is turned into FALSE, as if the message were unhandled, so it never leaves the
  // window procedure.
  try {
    // The macros are expanded first; the mixin leaves WM_INITDIALOG unhandled.
    if (CWindowWithTextReplacementsT::ProcessWindowMessage(hWnd, message, wParam, lParam, result,
                                                           mapId))
      return TRUE;
    return ATL::ProcessMessageMap(this, kMap, hWnd, message, wParam, lParam, result);
  } catch (...) {
    return FALSE;
  }
}

// Returning 0 stops the system from moving the focus, which was set to OK just above.
LRESULT CAboutDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CreateFonts();
  ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_WARNING, ATL::LoadResourceText(IDS_ABOUT_WARNING).c_str());
  FitWarningText();
  FillVersionLines();
  m_webLink.SubclassWindow(GetDlgItem(IDC_ABOUT_WEB_LINK));
  m_emailLink.SubclassWindow(GetDlgItem(IDC_ABOUT_EMAIL_LINK));
  CenterWindow();
  ::SetFocus(GetDlgItem(IDOK));
  return 0;
}

LRESULT CAboutDialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
  DeleteFonts();
  return 0;
}

LRESULT CAboutDialog::OnCloseCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // The command id, IDOK or IDCANCEL, becomes DoModal's result.
  EndDialog(LOWORD(wParam));
  return 0;
}

void CAboutDialog::CreateFonts() {
  // Any earlier fonts are deleted first, so a second initialization does not leak them.
  DeleteFonts();
  m_hTitleFont = CreateDialogFont(m_hWnd, 12, FW_BOLD, TRUE, L"Arial");
  ATL::CWindow(GetDlgItem(IDC_ABOUT_NAME)).SetFont(m_hTitleFont, TRUE);
  m_hWarningFont = CreateDialogFont(m_hWnd, 7, FW_NORMAL, FALSE, L"Lucida Console");
  ATL::CWindow(GetDlgItem(IDC_ABOUT_WARNING)).SetFont(m_hWarningFont, TRUE);
}

// The dialog grows or shrinks by what the warning text needs beyond its control.
void CAboutDialog::FitWarningText() {
  ATL::CWindow warning(GetDlgItem(IDC_ABOUT_WARNING));
  RECT control{};
  if (!warning.GetWindowRect(&control)) return;
  const std::wstring text = warning.GetWindowText();
  const HDC dc = ::GetDC(warning);
  if (!dc) return;
  // The measurement must use the warning font; the previous font is put back before the DC is
  // released.
  const HGDIOBJ previous = ::SelectObject(dc, m_hWarningFont);
  // The width is fixed to the control's, and DT_CALCRECT only extends the bottom to fit the
  // wrapped lines, without drawing.
  RECT measured{0, 0, control.right - control.left, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured,
              DT_CALCRECT | DT_WORDBREAK);
  ::SelectObject(dc, previous);
  ::ReleaseDC(warning, dc);

  const int textHeight = measured.bottom - measured.top;
  // A text needing 120 pixels in an 80-pixel control gives +40, so the box grows 40; a negative
  // delta shrinks it.
  const int delta = textHeight - (control.bottom - control.top);
  RECT dialog{};
  GetWindowRect(&dialog);
  SetWindowPos(nullptr, 0, 0, dialog.right - dialog.left, dialog.bottom - dialog.top + delta,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The control takes the text's height plus 4 pixels, keeping its width.
  warning.SetWindowPos(nullptr, 0, 0, control.right - control.left, textHeight + 4,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The two lines' texts are their formats; a version that cannot be read
// leaves the line empty.
void CAboutDialog::FillVersionLines() {
  // The versions are read from the running executable's file.
  const std::wstring path = ATL::GetModuleFilePath(nullptr);
  const struct {
    int id;
    ULONGLONG version;
  } lines[] = {
      {IDC_ABOUT_PRODUCT_VERSION, ATL::GetProductVersionNumber(path.c_str())},
      {IDC_ABOUT_MODULE_VERSION, ATL::GetFileVersionNumber(path.c_str())},
  };
  for (const auto& line : lines) {
    ATL::CWindow control(GetDlgItem(line.id));
    const std::wstring format = control.GetWindowText();
    control.SetWindowText(ATL::FormatVersion(line.version, format.c_str()).c_str());
  }
}

void CAboutDialog::DeleteFonts() noexcept {
  if (m_hTitleFont) ::DeleteObject(m_hTitleFont);
  if (m_hWarningFont) ::DeleteObject(m_hWarningFont);
  // The handles are nulled so the destructor's call after OnDestroy deletes nothing twice.
  m_hTitleFont = m_hWarningFont = nullptr;
}
