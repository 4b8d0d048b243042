/*
 * Splits one line into fields in a single left-to-right pass. Blanks before each field are
 * skipped. A quoted field is copied character by character, with each doubled quote turned into
 * one. An unquoted field runs to the next comma.
 */
#include "support/csv_line.h"

namespace ATL {
namespace {

constexpr const wchar_t* kBlanks = L" \t";

}  // namespace

size_t TokenizeCsvLine(const std::wstring& line, std::vector<std::wstring>& fields) {
  size_t pos = 0;
  for (;;) {
    pos = line.find_first_not_of(kBlanks, pos);
    if (pos == std::wstring::npos) break;
    if (line[pos] == L'"') {
      std::wstring field;
      size_t at = pos + 1;
      bool closed = false;
      while (at < line.size()) {
        if (line[at] == L'"') {
          if (at + 1 < line.size() && line[at + 1] == L'"') {
            field += L'"';
            at += 2;
            continue;
          }
          closed = true;
          break;
        }
        field += line[at++];
      }
      if (!closed) break;  // the unfinished field and the rest are dropped
      fields.push_back(std::move(field));
      // The search starts past the closing quote, so any text between it and the comma is lost:
      // `"a"x, b` gives a and b.
      const size_t comma = line.find(L',', at + 1);
      if (comma == std::wstring::npos) break;
      pos = comma + 1;
    } else {
      const size_t comma = line.find(L',', pos);
      // The last unquoted field keeps its trailing blanks. After a final comma, pos sits at the
      // end and the blank skip finds nothing, so no empty field is added.
      if (comma == std::wstring::npos) {
        fields.push_back(line.substr(pos));
        break;
      }
      std::wstring field = line.substr(pos, comma - pos);
      field.erase(field.find_last_not_of(kBlanks) + 1);  // npos + 1 clears an all-blank field
      fields.push_back(std::move(field));
      pos = comma + 1;
    }
  }
  return fields.size();
}

}  // namespace ATL
