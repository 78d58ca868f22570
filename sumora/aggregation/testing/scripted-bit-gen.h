// A random bit generator that plays a script, for tests that need
// byte-exact sketches after compaction.
//
// Each call returns the next scripted 64-bit word, then `fill` once the
// script is used up. A coin (uniform in [0, 2)) is the lowest bit of one
// word; `DrawBits(r, m)` gives the word that makes a uniform draw in [0, m)
// answer r.
#ifndef SUMORA_AGGREGATION_TESTING_SCRIPTED_BIT_GEN_H_
#define SUMORA_AGGREGATION_TESTING_SCRIPTED_BIT_GEN_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace sumora {
namespace aggregation {
namespace internal {

class ScriptedBitGen {
 public:
  using result_type = uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() {
    return std::numeric_limits<uint64_t>::max();
  }

  explicit ScriptedBitGen(std::vector<uint64_t> script = {}, uint64_t fill = 0)
      : script_(std::move(script)), fill_(fill) {}

  result_type operator()() {
    ++calls_;
    if (next_ < script_.size()) return script_[next_++];
    return fill_;
  }

  void Append(uint64_t word) { script_.push_back(word); }
  size_t calls() const { return calls_; }
  size_t remaining() const { return script_.size() - next_; }

  // The word for which a uniform draw in [0, m) answers r. A power-of-two
  // range takes the word's low bits; any other range the high word of
  // word * m, where the middle of r's interval is never rejected.
  static uint64_t DrawBits(uint64_t r, uint64_t m) {
    if ((m & (m - 1)) == 0) return r;
    const unsigned __int128 two64 = static_cast<unsigned __int128>(1) << 64;
    return static_cast<uint64_t>(((2 * r + 1) * two64) / (2 * m));
  }

 private:
  std::vector<uint64_t> script_;
  size_t next_ = 0;
  uint64_t fill_;
  size_t calls_ = 0;
};

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_TESTING_SCRIPTED_BIT_GEN_H_
