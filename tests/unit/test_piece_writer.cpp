// Items written in pieces on several threads: the same bytes as item by item for every count
// of items and threads, the text before and after them in place, and a failed write carried to
// the calling operation in both error modes.
#include "piece_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "error_mode.h"
#include "format.h"
#include "scratch_dir.h"
#include "test_helpers.h"

namespace {

using tavrel::kPieceItems;

// items of very different lengths: some far longer than the typical one, some empty
char *put_item(char *at, int64_t k) {
  if (k % 97 == 5) return at;
  at = tavrel::format_int(at, static_cast<int>(k));
  const int pad = k % 1000 == 7 ? 900 : static_cast<int>(k % 13);
  std::memset(at, 'a' + static_cast<int>(k % 26), static_cast<size_t>(pad));
  at += pad;
  *at++ = '\n';
  return at;
}

constexpr size_t kItemRoom = 1024;
constexpr auto kPutItem = [](char *at, int64_t k) { return put_item(at, k); };

std::string expected_text(int64_t count) {
  std::string text = "head\n";
  char line[kItemRoom];
  for (int64_t k = 0; k < count; k++) text.append(line, put_item(line, k));
  return text + "tail\n";
}

class PieceWriter : public ::testing::Test {
 protected:
  void TearDown() override { stl_set_threads(0); }
};

TEST_F(PieceWriter, PiecesGiveTheBytesOfItemByItem) {
  ScratchDir dir;
  const std::string path = dir.path_of("out.txt");
  const int64_t counts[] = {0,
                            1,
                            2 * kPieceItems - 1,  // too few for pieces
                            2 * kPieceItems,      // the fewest in pieces
                            2 * kPieceItems + 1,  // a last piece of one item
                            37 * kPieceItems + 123};
  for (int threads : {1, 2, 3, 8}) {
    stl_set_threads(threads);
    for (int64_t count : counts) {
      tavrel::output_sink out("op", path.c_str());
      out.write_text("head\n");
      tavrel::write_items(out, count, kItemRoom, kPutItem);
      out.write_text("tail\n");
      out.close();
      EXPECT_TRUE(read_file(path) == expected_text(count)) << count << " items, " << threads
                                                           << " threads";
    }
  }
}

stl_file record_in_mode(stl_error_mode mode) {
  stl_file stl;
  std::memset(&stl, 0, sizeof stl);
  stl.error_mode = mode;
  return stl;
}

void write_to_full_device() {
  tavrel::output_sink out("op", "/dev/full");
  tavrel::write_items(out, 64 * kPieceItems, kItemRoom, kPutItem);
  out.close();
}

TEST_F(PieceWriter, AFailedWriteEndsTheCallingOperation) {
  stl_set_threads(3);
  stl_file stl = record_in_mode(stl_return_errors);
  tavrel::guarded(&stl, "op", write_to_full_device);
  ASSERT_EQ(stl.error, 1);
  EXPECT_EQ(std::string(stl.error_message), "op: Couldn't write /dev/full: No space left on device");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        stl_file ending = record_in_mode(stl_exit_on_error);
        tavrel::guarded(&ending, "op", write_to_full_device);
      },
      testing::ExitedWithCode(1), "^op: Couldn't write /dev/full: No space left on device\n$");
}

}  // namespace
