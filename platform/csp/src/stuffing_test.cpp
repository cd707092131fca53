/*
 * Checks stuff, unstuff and stuffedLength against each other with fixed tables and seeded random
 * bytes. stuffAll gives stuff a buffer of maxStuffedLength bytes, so a bound that is too small
 * shows up as a failed call. Its result is decoded again and compared with the input; further
 * tests cover short buffers and damaged input.
 */
#include "stuffing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qxcsp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes stuffAll(const Bytes& in) {
  Bytes out(maxStuffedLength(in.size()));
  auto n = stuff(in.data(), in.size(), out.data(), out.size());
  // A gtest ASSERT needs a function returning void, so this is an EXPECT; on failure the caller
  // gets an empty vector.
  EXPECT_TRUE(n.has_value());
  out.resize(n.value_or(0));
  return out;
}

TEST(StuffingTest, KnownEncodings) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  };
  Bytes run254(254, 0x11);
  Bytes run254Out = {0xFF};
  run254Out.insert(run254Out.end(), run254.begin(), run254.end());
  Bytes run254Zero = run254;
  run254Zero.push_back(0);
  Bytes run254ZeroOut = run254Out;
  // 0xFF adds no zero, so the first 0x01 stands for the input's zero and the second closes the
  // output with an empty run: 1 + 254 + 2 = 257 bytes.
  run254ZeroOut.insert(run254ZeroOut.end(), {0x01, 0x01});
  const Case cases[] = {
      {"empty", {}, {0x01}},
      {"one zero", {0x00}, {0x01, 0x01}},
      {"two zeros", {0x00, 0x00}, {0x01, 0x01, 0x01}},
      {"zero inside", {0x11, 0x22, 0x00, 0x33}, {0x03, 0x11, 0x22, 0x02, 0x33}},
      {"zero at end", {0x11, 0x00}, {0x02, 0x11, 0x01}},
      {"full run", run254, run254Out},
      {"full run then zero", run254Zero, run254ZeroOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out = stuffAll(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(stuffedLength(c.in.data(), c.in.size()), c.out.size());
    Bytes back(c.out.size());
    auto n = unstuff(c.out.data(), c.out.size(), back.data(), back.size());
    ASSERT_TRUE(n.has_value());
    back.resize(*n);
    EXPECT_EQ(back, c.in);
  }
}

// Lengths up to 700 pass the full-run limits at 254 and 508, and the fixed seed gives the same
// bytes on each run.
TEST(StuffingTest, RandomRoundTripsHoldNoZeroAndFitTheBound) {
  std::mt19937 rng(20240611);
  for (size_t length = 0; length <= 700; ++length) {
    Bytes in(length);
    // Every third case is mostly zeros, to exercise short runs.
    for (auto& b : in) b = (length % 3 == 0 && rng() % 4 != 0) ? 0 : static_cast<uint8_t>(rng());
    Bytes out = stuffAll(in);
    ASSERT_LE(out.size(), maxStuffedLength(length)) << length;
    ASSERT_EQ(std::count(out.begin(), out.end(), 0), 0) << length;
    Bytes back(out.size());
    auto n = unstuff(out.data(), out.size(), back.data(), back.size());
    ASSERT_TRUE(n.has_value()) << length;
    back.resize(*n);
    ASSERT_EQ(back, in) << length;
  }
}

TEST(StuffingTest, ShortOfRoomWritesNothing) {
  Bytes in = {0x11, 0x00, 0x22};
  Bytes out(3, 0xEE);  // needs 4
  EXPECT_FALSE(stuff(in.data(), in.size(), out.data(), out.size()).has_value());
  EXPECT_EQ(out, Bytes(3, 0xEE));
  // Exactly enough room is enough (no byte written past the stuffed length).
  Bytes run254(254, 0x42);
  // One code byte and 254 data bytes; a further code byte after the closing full run would make
  // 256 and fail here.
  Bytes exact(255);
  EXPECT_EQ(stuff(run254.data(), run254.size(), exact.data(), exact.size()), 255u);
}

TEST(StuffingTest, DamagedInputIsRefused) {
  struct Case {
    const char* name;
    Bytes in;
    size_t room;
  };
  // The last row has room for 0x11, but its code 0x02 is followed by more input and so owes a zero
  // that no longer fits.
  const Case cases[] = {
      {"zero code", {0x00, 0x11}, 8},
      {"zero inside a run", {0x03, 0x11, 0x00}, 8},
      {"run past the end", {0x05, 0x11, 0x22}, 8},
      {"output too small", {0x04, 0x11, 0x22, 0x33}, 2},
      {"no room for a stuffed zero", {0x02, 0x11, 0x01}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.room);
    EXPECT_FALSE(unstuff(c.in.data(), c.in.size(), out.data(), out.size()).has_value());
  }
}

}  // namespace
}  // namespace qxcsp
