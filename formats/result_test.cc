/*
 * Tests result<T> with a small parser, an empty failure reason, an empty value and a move-only
 * value.
 */
#include "result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Both returns convert implicitly: fail gives a failure, and the digit gives an int.
result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(std::string("\"") + c + "\" is no digit");
  return c - '0';
}

TEST(ResultTest, HoldsAValueOrWhyThereIsNone) {
  result<int> seven = parse_digit('7');
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(7, seven.value);
  EXPECT_EQ("", seven.error);

  result<int> letter = parse_digit('x');
  EXPECT_FALSE(letter.ok());
  EXPECT_EQ("\"x\" is no digit", letter.error);
}

TEST(ResultTest, AFailureWithoutAReasonStillFails) {
  // An empty reason is replaced by a fixed one, so ok() still reports the failure.
  result<std::string> failed = fail("");
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error.empty());
  // An empty value is a value: only the error tells.
  result<std::string> empty = std::string();
  EXPECT_TRUE(empty.ok());
}

TEST(ResultTest, CarriesValuesThatOnlyMove) {
  // The value moves into the result and out again, so T need not be copyable.
  result<std::unique_ptr<int>> made = std::make_unique<int>(3);
  ASSERT_TRUE(made.ok());
  std::unique_ptr<int> taken = std::move(made.value);
  EXPECT_EQ(3, *taken);
}

}  // namespace
