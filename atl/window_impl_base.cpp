/*
 * Ties platform window and dialog procedures to C++ objects. A window property maps each handle to
 * its object, and a thread-local pointer hands the object being created to the first message its
 * window receives. CreateWindowHandle and DoModalDialog set that pointer; the start procedures
 * attach the object and install the steady procedure. Each message then runs through Process into
 * the message map, and whatever the map leaves goes to default processing. WM_NCDESTROY detaches
 * the object and then calls OnFinalMessage.
 */
#include "atl/window_impl_base.h"

// The linker places __ImageBase at the start of this module's image, so its address serves as this
// module's HINSTANCE.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ATL {
namespace {

constexpr const wchar_t* kObjectProperty = L"Mirovane.WindowObject";

// The object whose window is being created on this thread; its first message
// attaches it.
thread_local CWindowImplBase* t_creating = nullptr;

HINSTANCE CodeInstance() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

// Messages whose dialog-procedure answer is the result itself, not a flag.
bool AnswersDirectly(UINT message) {
  // For every other message, a dialog procedure returns TRUE or FALSE and puts the result in
  // DWLP_MSGRESULT.
  switch (message) {
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

CWindowImplBase::~CWindowImplBase() {
  if (m_handle && ::IsWindow(m_handle)) {
    // The previous procedure is restored so the window stops calling into this object. A
    // successful UnsubclassWindow nulls m_handle, which is why the next line checks it again.
    if (m_subclassed) UnsubclassWindow();
    if (m_handle) ::RemovePropW(m_handle, kObjectProperty);
  }
}

CWindowImplBase* CWindowImplBase::FromHandle(HWND hWnd) noexcept {
  return static_cast<CWindowImplBase*>(::GetPropW(hWnd, kObjectProperty));
}

LRESULT CWindowImplBase::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  // Returning 0 makes DialogProc return FALSE, which hands the message to the dialog manager.
  if (m_dialog) return 0;
  if (m_superProc) return ::CallWindowProcW(m_superProc, m_handle, message, wParam, lParam);
  return ::DefWindowProcW(m_handle, message, wParam, lParam);
}

LRESULT CWindowImplBase::DefWindowProc() noexcept {
  if (!m_pCurrentMsg) return 0;
  return DefWindowProc(m_pCurrentMsg->message, m_pCurrentMsg->wParam, m_pCurrentMsg->lParam);
}

BOOL CWindowImplBase::Attach(HWND hWnd) noexcept {
  // The property is set first; m_handle changes only if that succeeds.
  if (!::SetPropW(hWnd, kObjectProperty, this)) return FALSE;
  m_handle = hWnd;
  return TRUE;
}

BOOL CWindowImplBase::SubclassWindow(HWND hWnd) noexcept {
  // The call is refused when this object already has a window or another object already owns hWnd.
  if (m_handle || !::IsWindow(hWnd) || FromHandle(hWnd)) return FALSE;
  if (!Attach(hWnd)) return FALSE;
  m_dialog = false;
  const LONG_PTR previous =
      ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GetWindowProc()));
  // SetWindowLongPtrW returns the previous procedure, and 0 means it failed, so the attach is
  // undone.
  if (!previous) {
    ::RemovePropW(hWnd, kObjectProperty);
    m_handle = nullptr;
    return FALSE;
  }
  m_superProc = reinterpret_cast<WNDPROC>(previous);
  m_subclassed = true;
  return TRUE;
}

HWND CWindowImplBase::UnsubclassWindow() noexcept {
  if (!m_handle || !m_subclassed) return nullptr;
  const WNDPROC ours = GetWindowProc();
  // If another procedure was installed after ours, restoring m_superProc would remove it, so
  // nothing is changed.
  if (reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(m_handle, GWLP_WNDPROC)) != ours)
    return nullptr;
  ::SetWindowLongPtrW(m_handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_superProc));
  ::RemovePropW(m_handle, kObjectProperty);
  m_superProc = nullptr;
  m_subclassed = false;
  HWND hWnd = m_handle;
  m_handle = nullptr;
  return hWnd;
}

HWND CWindowImplBase::CreateWindowHandle(const CWndClassInfo& info, HWND parent, const RECT* rect,
                                         const wchar_t* name, DWORD style, DWORD exStyle,
                                         UINT_PTR idOrMenu, void* param) noexcept {
  if (m_handle) return nullptr;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  WNDPROC superProc = nullptr;
  // A superclass copies an existing class, looked up first among system classes and then in this
  // module. The copied procedure is kept for default processing.
  if (info.superClassName) {
    if (!::GetClassInfoExW(nullptr, info.superClassName, &wc) &&
        !::GetClassInfoExW(CodeInstance(), info.superClassName, &wc))
      return nullptr;
    superProc = wc.lpfnWndProc;
  } else {
    wc.style = info.style;
    // The platform takes a system colour index plus one as the class brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(info.backgroundColor + 1));
    wc.hCursor = ::LoadCursorW(nullptr, info.cursor ? info.cursor : IDC_ARROW);
  }
  wc.cbSize = sizeof(wc);
  // Every class starts at StartWindowProc, which attaches the object when the first message
  // arrives.
  wc.lpfnWndProc = &StartWindowProc;
  wc.hInstance = CodeInstance();
  wc.lpszClassName = info.className;
  wc.lpszMenuName = nullptr;
  // A class already registered, for example by an earlier Create, is reused as it is, with its
  // first registration's settings.
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

  m_dialog = false;
  m_subclassed = false;
  m_superProc = superProc;
  // This is set just before creation and cleared just after; clearing it covers a creation that
  // failed before any message arrived.
  t_creating = this;
  // A null rect gives CW_USEDEFAULT for all four values.
  const int x = rect ? rect->left : CW_USEDEFAULT;
  const int y = rect ? rect->top : CW_USEDEFAULT;
  const int width = rect ? rect->right - rect->left : CW_USEDEFAULT;
  const int height = rect ? rect->bottom - rect->top : CW_USEDEFAULT;
  HWND hWnd = ::CreateWindowExW(exStyle, info.className, name, style, x, y, width, height, parent,
                                reinterpret_cast<HMENU>(idOrMenu), CodeInstance(), param);
  t_creating = nullptr;
  return hWnd;
}

INT_PTR CWindowImplBase::DoModalDialog(HINSTANCE instance, const wchar_t* templateName, HWND owner,
                                       LPARAM param) noexcept {
  if (m_handle) return -1;
  m_dialog = true;
  m_subclassed = false;
  m_superProc = nullptr;
  t_creating = this;
  // This call blocks until EndDialog is called; its nested message loop reaches the object through
  // StartDialogProc and DialogProc.
  const INT_PTR result = ::DialogBoxParamW(instance, templateName, owner, &StartDialogProc, param);
  t_creating = nullptr;
  return result;
}

BOOL CWindowImplBase::Process(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) noexcept {
  // The message lives on this stack frame. The previous one is saved and restored, so a message
  // sent from inside a handler leaves the outer message current again afterwards.
  MSG current{hWnd, message, wParam, lParam, 0, {0, 0}};
  const MSG* previous = m_pCurrentMsg;
  m_pCurrentMsg = &current;
  BOOL handled = FALSE;
  try {
    handled = ProcessWindowMessage(hWnd, message, wParam, lParam, result, 0);
  } catch (...) {
    handled = FALSE;
  }
  m_pCurrentMsg = previous;
  return handled;
}

void CWindowImplBase::Final(HWND hWnd) noexcept {
  // The previous procedure is put back only if ours is still the installed one.
  if (m_subclassed &&
      reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hWnd, GWLP_WNDPROC)) == GetWindowProc())
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_superProc));
  ::RemovePropW(hWnd, kObjectProperty);
  m_subclassed = false;
  m_superProc = nullptr;
  // All state is cleared before OnFinalMessage, so that method may delete the object.
  m_handle = nullptr;
  try {
    OnFinalMessage(hWnd);
  } catch (...) {
  }
}

LRESULT CALLBACK CWindowImplBase::StartWindowProc(HWND hWnd, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  // The pointer is taken and cleared, so only the first message attaches the object.
  CWindowImplBase* self = t_creating;
  t_creating = nullptr;
  if (!self || !self->Attach(hWnd)) return ::DefWindowProcW(hWnd, message, wParam, lParam);
  ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->GetWindowProc()));
  return WindowProc(hWnd, message, wParam, lParam);
}

LRESULT CALLBACK CWindowImplBase::WindowProc(HWND hWnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  CWindowImplBase* self = FromHandle(hWnd);
  if (!self) return ::DefWindowProcW(hWnd, message, wParam, lParam);
  LRESULT result = 0;
  if (!self->Process(hWnd, message, wParam, lParam, result))
    result = self->DefWindowProc(message, wParam, lParam);
  // Final runs only after the message has been processed.
  if (message == WM_NCDESTROY) self->Final(hWnd);
  return result;
}

INT_PTR CALLBACK CWindowImplBase::StartDialogProc(HWND hWnd, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  CWindowImplBase* self = t_creating;
  t_creating = nullptr;
  // FALSE lets the dialog manager handle the message by default.
  if (!self || !self->Attach(hWnd)) return FALSE;
  ::SetWindowLongPtrW(hWnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&DialogProc));
  return DialogProc(hWnd, message, wParam, lParam);
}

INT_PTR CALLBACK CWindowImplBase::DialogProc(HWND hWnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  CWindowImplBase* self = FromHandle(hWnd);
  if (!self) return FALSE;
  LRESULT result = 0;
  const BOOL handled = self->Process(hWnd, message, wParam, lParam, result);
  // Nothing after this line touches self, which OnFinalMessage may have deleted.
  if (message == WM_NCDESTROY) self->Final(hWnd);
  if (!handled) return FALSE;
  if (AnswersDirectly(message)) return static_cast<INT_PTR>(result);
  ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace ATL
