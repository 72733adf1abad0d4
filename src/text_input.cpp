// Lines, words and numbers of the indexed formats' text, read from the file in large blocks.
#include "text_input.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "fail.h"
#include "mesh_input.h"

namespace tavrel {
namespace {

constexpr size_t kTextBlock = size_t{1} << 20;  // bytes read at a time
constexpr size_t kQuotedBytes = 40;             // bytes of a word a message shows

// white space within a line, in the C locale
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// the word without a leading '+', which from_chars does not take; empty where a sign follows
std::string_view unsigned_plus(std::string_view word) {
  // A word without a leading plus goes back unchanged, a minus sign included.
  if (word.empty() || word[0] != '+') return word;
  word.remove_prefix(1);
  // "+5" becomes "5". "+-5" must not become "-5", which from_chars would accept, so a second sign
  // gives an empty view, as a lone "+" does; the number readers below report an empty view as
  // malformed.
  return !word.empty() && (word[0] == '-' || word[0] == '+') ? std::string_view() : word;
}

}  // namespace

std::string quoted(std::string_view word) {
  std::string shown = "'";
  for (char c : word.substr(0, kQuotedBytes)) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative, and
    // UTF-8 letters would turn into '?'.
    shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  }
  if (word.size() > kQuotedBytes) shown += "...";
  return shown + "'";
}

text_input::text_input(std::FILE *fp, const char *file) : fp_(fp), file_(file) {
  // The size stays -1 when seeking to the end fails, so an input that cannot seek, such as a pipe,
  // ends here.
  long size = -1;
  if (std::fseek(fp, 0, SEEK_END) == 0) size = std::ftell(fp);
  if (size < 0 || std::fseek(fp, 0, SEEK_SET) != 0) fail_open("stl_initialize", file, "reading");
  file_size_ = static_cast<uint64_t>(size);
  buffer_.resize(kTextBlock);
}

// Slides the unread bytes to the front and reads more behind them. The bytes move and the vector
// may reallocate, so at_, line_end_ and any word handed out earlier no longer hold afterwards.
bool text_input::refill() {
  const size_t keep = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, keep);
    // Grows by the bytes dropped, so buffer_offset_ plus a buffer index stays the file offset.
    buffer_offset_ += begin_;
    begin_ = 0;
    end_ = keep;
  }
  // a line longer than the buffer
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, fp_);
  if (got < buffer_.size() - end_ && std::ferror(fp_))
    fail_open("stl_initialize", file_, "reading");
  end_ += got;
  // Only a read of no bytes marks the end; a short read does not.
  if (got == 0) source_done_ = true;
  return got > 0;
}

bool text_input::next_line() {
  if (in_line_) {
    const char *data = buffer_.data();
    // Steps over the newline. A last line without one ends at end_, where there is nothing to step
    // over.
    begin_ = static_cast<size_t>(line_end_ - data) + (line_end_ < data + end_ ? 1 : 0);
    in_line_ = false;
  }
  size_t scanned = begin_;
  const char *newline = nullptr;
  for (;;) {
    newline =
        static_cast<const char *>(std::memchr(buffer_.data() + scanned, '\n', end_ - scanned));
    if (newline != nullptr || source_done_) break;
    // refill moves the unread bytes to index 0, so those already searched are not searched again:
    // with begin_ 100 and end_ 160, the search goes on at index 60.
    scanned = end_ - begin_;
    refill();
  }
  // Taken only now, since refill may have moved the buffer.
  const char *data = buffer_.data();
  // Text after the last newline still counts as a line; only an empty rest ends the input.
  if (newline == nullptr && begin_ == end_) return false;
  at_ = data + begin_;
  line_end_ = newline != nullptr ? newline : data + end_;
  in_line_ = true;
  // The increment stands first in the condition so that it runs for every line, while the
  // byte-order mark is looked for in the first alone.
  if (line_number_++ == 0 && line_end_ - at_ >= 3 && std::memcmp(at_, "\xEF\xBB\xBF", 3) == 0) {
    at_ += 3;
  }
  return true;
}

// The view points into buffer_ and lasts only until next_line has to refill; a caller that needs
// the word longer must copy it.
bool text_input::word(std::string_view &out) {
  if (!in_line_) return false;
  while (at_ < line_end_ && is_blank(*at_)) at_++;
  if (at_ == line_end_) return false;
  // A '#' counts only at the start of a word: "a#b" is one word. Moving to the line's end makes
  // further calls return false too.
  if (*at_ == '#') {
    at_ = line_end_;
    return false;
  }
  const char *start = at_;
  while (at_ < line_end_ && !is_blank(*at_)) at_++;
  out = std::string_view(start, static_cast<size_t>(at_ - start));
  return true;
}

// Works before the first next_line as well, since word returns false while no line is current.
bool text_input::next_word(std::string_view &out) {
  while (!word(out)) {
    if (!next_line()) return false;
  }
  return true;
}

// Needs a current line, because next_line is what sets line_end_.
uint64_t text_input::offset_after_line() const {
  const char *data = buffer_.data();
  size_t after = static_cast<size_t>(line_end_ - data) + (line_end_ < data + end_ ? 1 : 0);
  return buffer_offset_ + after;
}

uint64_t text_input::bytes_left() const {
  uint64_t at = buffer_offset_ + (in_line_ ? static_cast<size_t>(at_ - buffer_.data()) : begin_);
  // Gives 0 rather than wrapping round if the file has grown past the size measured at the start.
  return at < file_size_ ? file_size_ - at : 0;
}

void text_input::fail(const std::string &what) const {
  fail_input(file_, "line " + std::to_string(line_number_), what);
}

float text_input::to_float(std::string_view word, const char *what) const {
  std::string_view digits = unsigned_plus(word);
  const char *end = digits.data() + digits.size();
  float value = 0;
  std::from_chars_result result = std::from_chars(digits.data(), end, value);
  // The whole word must be used up: "1.5x" stops at the x and is malformed.
  if (!digits.empty() && result.ptr == end) {
    if (result.ec == std::errc()) return value;
    // beyond the float range either way: the C library's infinity, zero or subnormal
    if (result.ec == std::errc::result_out_of_range) {
      // The copy supplies the terminating null that strtof needs and a view lacks.
      return std::strtof(std::string(digits).c_str(), nullptr);
    }
  }
  fail(std::string("malformed ") + what + " " + quoted(word));
}

uint64_t text_input::to_count(std::string_view word, uint64_t limit, const char *what) const {
  std::string_view digits = unsigned_plus(word);
  const char *end = digits.data() + digits.size();
  uint64_t value = 0;
  std::from_chars_result result = std::from_chars(digits.data(), end, value);
  // An unsigned from_chars takes no minus, so "-1" is malformed. A number too large still has all
  // its digits consumed, so "99999999999999999999" passes this test and is reported as out of
  // range below.
  if (digits.empty() || result.ptr != end || result.ec == std::errc::invalid_argument) {
    fail(std::string("malformed ") + what + " " + quoted(word));
  }
  if (result.ec != std::errc() || value > limit) {
    fail(std::string(what) + " " + std::string(word.substr(0, kQuotedBytes)) + " out of range");
  }
  return value;
}

// Works as to_count does, but takes a minus and has no limit other than the range of int64_t.
int64_t text_input::to_integer(std::string_view word, const char *what) const {
  std::string_view digits = unsigned_plus(word);
  const char *end = digits.data() + digits.size();
  int64_t value = 0;
  std::from_chars_result result = std::from_chars(digits.data(), end, value);
  if (digits.empty() || result.ptr != end || result.ec == std::errc::invalid_argument) {
    fail(std::string("malformed ") + what + " " + quoted(word));
  }
  if (result.ec != std::errc()) {
    fail(std::string(what) + " " + std::string(word.substr(0, kQuotedBytes)) + " out of range");
  }
  return value;
}

}  // namespace tavrel
