/*
 * Keeps the text in a circular buffer, where start_ is the oldest character and writes go at
 * (start_ + used_) mod size. Add drops whole oldest lines until the new line fits, so the ring
 * only ever holds complete lines.
 */
#include "dvrsim/text_ring.h"

#include <algorithm>

namespace dvrsim {

// A minimum of 2 leaves room for at least one character and its line end.
TextRing::TextRing(size_t capacity) : buffer_(std::max<size_t>(capacity, 2)) {}

void TextRing::Put(wchar_t c) {
  buffer_[(start_ + used_) % buffer_.size()] = c;
  ++used_;
}

void TextRing::DropOldestLine() {
  while (used_ > 0) {
    const wchar_t c = buffer_[start_];
    start_ = (start_ + 1) % buffer_.size();
    --used_;
    if (c == L'\n') return;
  }
}

void TextRing::Add(const wchar_t* text, size_t length) {
  const size_t room = buffer_.size() - 1;  // one for the line end
  if (length > room) {
    // With capacity 10, a 15-character line keeps its last 9.
    text += length - room;
    length = room;
  }
  while (buffer_.size() - used_ < length + 1) DropOldestLine();
  // Embedded line ends become spaces, because DropOldestLine counts '\n' as the line boundary.
  for (size_t i = 0; i < length; ++i) Put(text[i] == L'\n' ? L' ' : text[i]);
  Put(L'\n');
}

std::wstring TextRing::Text() const {
  std::wstring text;
  text.reserve(used_);
  // A wrapped buffer is copied in two segments.
  const size_t first = std::min(used_, buffer_.size() - start_);
  text.append(buffer_.data() + start_, first);
  text.append(buffer_.data(), used_ - first);
  return text;
}

}  // namespace dvrsim
