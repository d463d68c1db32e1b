#include "text/hash64.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(Hash64Test, IsTheXxh64OfPublishedVectors) {
  // The journal's files must read the same on every build: these are
  // XXH64's own values with seed 0, across the short and the 32-byte paths.
  struct Case {
    std::string_view text;
    std::uint64_t hash;
  } cases[] = {
      {"", 0xEF46DB3751D8E999u},
      {"a", 0xD24EC4F1A98C6E5Bu},
      {"abc", 0x44BC2CF5AD770999u},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(hash64(bytesOf(row.text)), row.hash);
  }
}

TEST(Hash64Test, EveryByteAndEveryLengthCounts) {
  // A record of 257 bytes with one byte changed, or one byte shorter, must
  // never hash the same: the undo would take it for the run's bytes.
  ByteString record(257);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = Byte(i * 7);
  const std::uint64_t whole = hash64(record);
  for (std::size_t i = 0; i < record.size(); ++i) {
    ByteString changed = record;
    changed[i] ^= 0x20;
    EXPECT_NE(hash64(changed), whole) << "byte " << i;
    EXPECT_NE(hash64(Bytes(record).first(i)), whole) << "length " << i;
  }
}

}  // namespace
