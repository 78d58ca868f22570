// Output buffers of the URL library.
//
// Every splitter and canonicaliser writes its text into a CanonOutputT: a
// growable array of units with a virtual Resize, so that one writer can fill
// a stack array (RawCanonOutputT, for temporary texts) or the storage of a
// std::string (StdStringCanonOutput, for the final canonical text).
//
//   std::string text;
//   url::StdStringCanonOutput out(&text);
//   out.Append("http:", 5);
//   out.push_back('/');
//   out.Finish();  // text == "http:/"
//
// CanonOutputT<char> holds bytes. CanonOutputT<wchar_t> holds UTF-16 code
// units; its unit type is char16_t, because wchar_t is 32 bits wide here and
// ICU's UChar is char16_t.
//
// Growth: when a unit does not fit, the capacity (16 when it is 0) doubles
// until it exceeds the old capacity (for a run: until it holds length + n),
// then Resize is called with that value. A value of kMaxCapacity or more is
// never doubled: the growth is refused, the unit or run is dropped, and the
// buffer remembers it (overflowed()). Writers keep going after a refusal;
// whoever finishes a text checks overflowed() and treats the text as
// unusable, so a text cut short is never reported as a good one. A Resize
// that finds no memory counts as a refused growth.
//
// Invariants: 0 <= length() <= capacity(); the first length() units of
// data() are the text. Resize(n) below the length cuts the length to n.
#ifndef URL_CANON_OUTPUT_H_
#define URL_CANON_OUTPUT_H_

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace url {

template <typename T>
struct CanonUnit {
  using type = T;
};
template <>
struct CanonUnit<wchar_t> {
  using type = char16_t;
};

template <typename T>
class CanonOutputT {
 public:
  using Unit = typename CanonUnit<T>::type;

  // 2^30 units: no buffer grows from this capacity on.
  static constexpr int32_t kMaxCapacity = int32_t{1} << 30;

  CanonOutputT() = default;
  CanonOutputT(const CanonOutputT&) = delete;
  CanonOutputT& operator=(const CanonOutputT&) = delete;
  virtual ~CanonOutputT() = default;

  // Capacity becomes n units (a negative n counts as 0); the first
  // min(length, n) units stay and the length becomes at most n.
  virtual void Resize(int32_t n) = 0;

  int32_t length() const { return length_; }
  int32_t capacity() const { return capacity_; }
  const Unit* data() const { return buffer_; }
  Unit* data() { return buffer_; }
  Unit at(int32_t i) const { return buffer_[i]; }
  void set(int32_t i, Unit u) { buffer_[i] = u; }

  // Rewinds (or advances, at most to the capacity) the written length.
  void set_length(int32_t n) {
    if (n < 0) n = 0;
    if (n > capacity_) n = capacity_;
    length_ = n;
  }

  // True once a growth was refused: some unit was dropped.
  bool overflowed() const { return overflowed_; }

  void push_back(Unit u) {
    if (length_ < capacity_ || Grow(1)) buffer_[length_++] = u;
  }

  void Append(const Unit* s, int32_t n) {
    if (n <= 0) return;
    if (int64_t{length_} + n > capacity_ && !Grow(n)) return;
    std::memcpy(buffer_ + length_, s, sizeof(Unit) * static_cast<size_t>(n));
    length_ += n;
  }

 protected:
  // Makes room for n more units, or refuses and remembers it.
  bool Grow(int32_t n) {
    const int64_t needed = int64_t{length_} + n;
    int64_t next = capacity_ == 0 ? 16 : capacity_;
    // At least one doubling, then on until the run fits.
    do {
      if (next >= kMaxCapacity) return Refuse();
      next *= 2;
    } while (next < needed);
    Resize(static_cast<int32_t>(next));
    if (int64_t{capacity_} < needed) return Refuse();
    return true;
  }

  bool Refuse() {
    overflowed_ = true;
    return false;
  }

  static int32_t ClampSize(int32_t n) { return n < 0 ? 0 : n; }

  Unit* buffer_ = nullptr;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
  bool overflowed_ = false;
};

// A buffer that starts in an inline array of N units and moves to the heap
// only when the text outgrows it.
template <typename T, int N>
class RawCanonOutputT : public CanonOutputT<T> {
 public:
  using Unit = typename CanonOutputT<T>::Unit;

  RawCanonOutputT() {
    this->buffer_ = fixed_;
    this->capacity_ = N;
  }
  ~RawCanonOutputT() override {
    if (this->buffer_ != fixed_) delete[] this->buffer_;
  }

  void Resize(int32_t n) override {
    n = this->ClampSize(n);
    if (n > this->kMaxCapacity) {
      this->overflowed_ = true;
      return;
    }
    Unit* next = new (std::nothrow) Unit[n > 0 ? n : 1];
    if (next == nullptr) {  // no memory: as a refused growth
      this->overflowed_ = true;
      return;
    }
    const int32_t keep = this->length_ < n ? this->length_ : n;
    if (keep > 0) {
      std::memcpy(next, this->buffer_,
                  sizeof(Unit) * static_cast<size_t>(keep));
    }
    if (this->buffer_ != fixed_) delete[] this->buffer_;
    this->buffer_ = next;
    this->capacity_ = n;
    this->length_ = keep;
  }

 private:
  Unit fixed_[N];
};

template <int N>
class RawCanonOutput : public RawCanonOutputT<char, N> {};

template <int N>
class RawCanonOutputW : public RawCanonOutputT<wchar_t, N> {};

// Writes into a std::string owned by the caller, after any content it already
// holds. Call Finish when done: it cuts the string to the written length.
class StdStringCanonOutput : public CanonOutputT<char> {
 public:
  explicit StdStringCanonOutput(std::string* str) : str_(str) {
    buffer_ = &(*str_)[0];
    capacity_ = length_ = static_cast<int32_t>(str_->size());
  }

  void Resize(int32_t n) override {
    n = ClampSize(n);
    if (n > kMaxCapacity) {
      overflowed_ = true;
      return;
    }
    try {
      str_->resize(static_cast<size_t>(n));
    } catch (const std::exception&) {  // no memory: as a refused growth
      overflowed_ = true;
      return;
    }
    buffer_ = &(*str_)[0];
    capacity_ = n;
    if (length_ > n) length_ = n;
  }

  void Finish() {
    str_->resize(static_cast<size_t>(length_));
    buffer_ = &(*str_)[0];
    capacity_ = length_;
  }

 private:
  std::string* str_;
};

}  // namespace url

#endif  // URL_CANON_OUTPUT_H_
