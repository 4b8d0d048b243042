// Splitting one comma-separated line into fields.
#pragma once

#include <string>
#include <vector>

namespace ATL {

// Appends the fields of line to fields and returns the number of elements of
// fields afterwards. Blanks and tabs before a field are skipped; an unquoted
// field loses trailing blanks and tabs unless it is the last one. A quoted field
// ("" is one quote) ends at its closing quote, and anything up to the next comma
// is dropped; a quoted field without its closing quote ends the line unadded.
// A comma at the very end adds no empty field.
size_t TokenizeCsvLine(const std::wstring& line, std::vector<std::wstring>& fields);

}  // namespace ATL
