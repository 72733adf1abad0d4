// The text of the indexed formats (OFF, OBJ, PLY): lines read from the file a large block at a
// time, the words of each line, their numbers, and the line number every message names.
#ifndef TAVREL_TEXT_INPUT_H
#define TAVREL_TEXT_INPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// Words are runs of bytes other than white space; a word that starts with '#' and the rest of
// its line are a comment. A UTF-8 byte-order mark at the start of the file is passed over.
class text_input {
 public:
  // reads fp from its start; file names the file in the messages
  text_input(std::FILE *fp, const char *file);

  // moves to the start of the next line; false at the end of the text
  bool next_line();

  // the next word of the current line; false at the end of the line or at a comment
  bool word(std::string_view &out);

  // the next word, on a later line when the current one has no more
  bool next_word(std::string_view &out);

  // the rest of the current line is passed over
  void skip_line() { at_ = line_end_; }

  // the number of the current line, from 1
  long line() const { return line_number_; }

  // bytes of the file after the current line (its newline included)
  uint64_t offset_after_line() const;

  // bytes of the file not yet read, from the current position on
  uint64_t bytes_left() const;

  // "stl_initialize: <file>: line <n>: <what>", the fatal end of a bad file
  [[noreturn]] void fail(const std::string &what) const;

  // the float nearest the number the word writes, or the end "malformed <what> '<word>'"
  float to_float(std::string_view word, const char *what) const;

  // the whole number the word writes, at most limit, or the same end
  uint64_t to_count(std::string_view word, uint64_t limit, const char *what) const;

  // a whole number with an optional sign, or the same end
  int64_t to_integer(std::string_view word, const char *what) const;

 private:
  bool refill();

  std::FILE *fp_;
  const char *file_;
  std::vector<char> buffer_;
  size_t begin_ = 0;            // start of the bytes not yet passed
  size_t end_ = 0;              // end of the bytes read into the buffer
  uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  uint64_t file_size_ = 0;
  const char *at_ = nullptr;        // position in the current line
  const char *line_end_ = nullptr;  // the current line's newline, or the end of the text
  long line_number_ = 0;
  bool source_done_ = false;
  bool in_line_ = false;
};

// the word as a message quotes it: at most 40 bytes, with "..." when cut
std::string quoted(std::string_view word);

}  // namespace tavrel

#endif  // TAVREL_TEXT_INPUT_H
