#pragma once
// Wide text to the ANSI code page, the form of every text of this layer.
#include <string>

namespace configuration {

std::string WideToAnsi(const std::wstring& text);
// A null text converts to an empty one.
std::string WideToAnsi(const wchar_t* text);

}  // namespace configuration
