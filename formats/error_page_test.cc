/*
 * Checks that only a body beginning with the exact signature counts: other case, a leading space
 * and a prefix one byte short all fail, while the signature alone suffices.
 */
#include "error_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ErrorPageTest, MatchesTheSignatureByteForByte) {
  struct row {
    std::string text;
    bool expected;
  };
  const std::vector<row> rows = {
      {"<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>", true},
      {"<!DOCTYPE HTML PUBLIC", true},
      {"<!doctype html public \"-//IETF//DTD HTML 2.0//EN\">", false},
      {"<!DOCTYPE html>\n<html></html>", false},
      {" <!DOCTYPE HTML PUBLIC", false},
      {"", false},
      {"<!DOCTYPE HTML PUBLI", false},
      {"<!DOCTYPE", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("text: \"" + r.text + "\"");
    EXPECT_EQ(looks_like_error_page(r.text), r.expected);
  }
  // Also fixes the signature text itself, so any change to it shows here.
  EXPECT_EQ(std::string(kErrorPageSignature), "<!DOCTYPE HTML PUBLIC");
}

}  // namespace
