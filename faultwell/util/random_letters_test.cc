/*
 * Checks length, range and spread of the random letters over 200 draws.
 */
#include "faultwell/util/random_letters.h"

#include <set>

#include "gtest/gtest.h"

namespace faultwell {
namespace {

TEST(RandomLettersTest, SixteenCapitalLettersThatDiffer) {
  std::set<std::string> seen;
  std::set<char> letters;
  for (int i = 0; i < 200; ++i) {
    const std::string text = RandomLetters();
    ASSERT_EQ(text.size(), 16u);
    for (char c : text) {
      ASSERT_GE(c, 'A');
      ASSERT_LE(c, 'Z');
      letters.insert(c);
    }
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  // 200 texts give 3200 letters, so a letter missing by chance is practically impossible.
  EXPECT_EQ(letters.size(), 26u)
      << "every letter, 'A' and 'Z' included, is drawn";
}

}  // namespace
}  // namespace faultwell
