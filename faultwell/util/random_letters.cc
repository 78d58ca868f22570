/*
 * Draws 16 letters one by one, from 0x41 to 0x5A with both ends included.
 */
#include "faultwell/util/random_letters.h"

#include "mini_petrine/base/rand_util.h"

namespace faultwell {

std::string RandomLetters() {
  std::string letters;
  for (int i = 0; i < 16; ++i) {
    letters.push_back(static_cast<char>(base::RandInt(0x41, 0x5A)));
  }
  return letters;
}

}  // namespace faultwell
