// Builds and verifies the gamma-code table while the library loads: nothing
// else refers to the bit coder, so without this object it would not even be
// linked, and a broken encoder, table or decoder would go unnoticed.
#include <cstdint>

#include "util/coding/bitcoding.h"

namespace util {
namespace {

[[maybe_unused]] const uint32_t* const kGammaTableAtLoad = GammaCodeTable();

}  // namespace
}  // namespace util
