#pragma once
// The last lines of a log in one buffer allocated once: adding a line frees the
// oldest ones it needs room for and allocates nothing. A log that allocated a block
// per line would scatter long-lived small blocks over the whole heap as it turns
// over, into the holes that a stopped camera's picture buffers leave; the heap would
// then grow at each restart.
#include <cstddef>
#include <string>
#include <vector>

namespace dvrsim {

class TextRing {
 public:
  // capacity: characters, line ends included.
  explicit TextRing(size_t capacity);

  // A line longer than the ring keeps its end.
  void Add(const wchar_t* text, size_t length);
  void Add(const std::wstring& line) { Add(line.data(), line.size()); }
  // The lines, oldest first, each ended by '\n'.
  std::wstring Text() const;
  bool Empty() const { return used_ == 0; }

 private:
  void Put(wchar_t c);
  void DropOldestLine();

  std::vector<wchar_t> buffer_;
  size_t start_ = 0;  // the oldest character
  size_t used_ = 0;
};

}  // namespace dvrsim
