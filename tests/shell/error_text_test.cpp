#include "shell/error_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorText, SystemThenMessageTableThenTheCode) {
  struct Case {
    HRESULT hr;
    const wchar_t* text;
  };
  const Case cases[] = {
      // The system's text, without its trailing dot and line end.
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"File not found"},
      {E_ACCESSDENIED, L"Access denied"},
      // The program's message table, without the stored "\r\n".
      {static_cast<HRESULT>(0x81320001), L"Service has to terminate because of fatal error"},
      {static_cast<HRESULT>(0x81320002), L"Mirovane is already running"},
      {static_cast<HRESULT>(0x81320003), L"Not running as an application"},
      // Known to neither: string 104 with eight lower-case digits.
      {static_cast<HRESULT>(0xA13201AE), L"Error 0xa13201ae"},
      {static_cast<HRESULT>(0xA13200BD), L"Error 0xa13200bd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetErrorText(c.hr), c.text) << std::hex << c.hr;
  }
}

}  // namespace
