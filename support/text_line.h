// One line out of a multi-line text.
#pragma once

#include <string>

namespace ATL {

// Line number line (from 0) of text. Lines end at a line feed, which is not part
// of the line (a carriage return before it is). Past the last line: empty.
std::wstring GetTextLine(const std::wstring& text, unsigned int line);

}  // namespace ATL
