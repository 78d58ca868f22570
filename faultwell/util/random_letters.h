// Random text that makes a name unique: 16 capital letters 'A' to 'Z', each
// drawn independently and uniformly from the system's random source. The
// crash handler's pipe name ends with it.
#ifndef FAULTWELL_UTIL_RANDOM_LETTERS_H_
#define FAULTWELL_UTIL_RANDOM_LETTERS_H_

#include <string>

namespace faultwell {

std::string RandomLetters();

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_RANDOM_LETTERS_H_
