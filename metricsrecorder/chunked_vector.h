// An append-only sequence stored in chunks, for the queues that grow for a
// whole export period on the recording threads.
//
// A std::vector that outgrows its storage moves every element it holds into
// a new block, under the recorder's queue lock, and frees the old block; a
// queue of a few hundred thousand entries does that some twenty times. Here
// elements never move once appended: a full chunk stays where it is and the
// next element starts a new chunk. Chunks start small (a queue of an account
// that records little stays small) and double up to kMaxChunk elements, so
// the bookkeeping beyond the elements is one pointer and two counts per
// chunk.
//
// Only what the queues need: append, size, forward iteration in append
// order. Not thread-safe; the owner's lock guards it.
#ifndef METRICSRECORDER_CHUNKED_VECTOR_H_
#define METRICSRECORDER_CHUNKED_VECTOR_H_

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace orrery {
namespace games {
namespace metricsrecorder {

template <typename T>
class ChunkedVector {
 private:
  // Raw storage for `capacity` elements, of which the first `used` exist.
  struct Chunk {
    struct Free {
      void operator()(T* p) const { ::operator delete(p); }
    };
    std::unique_ptr<T, Free> data;
    size_t used = 0;
    size_t capacity = 0;
  };

 public:
  static constexpr size_t kFirstChunk = 16;
  static constexpr size_t kMaxChunk = 4096;

  ChunkedVector() = default;
  ChunkedVector(const ChunkedVector&) = delete;
  ChunkedVector& operator=(const ChunkedVector&) = delete;
  ChunkedVector(ChunkedVector&& other) noexcept
      : chunks_(std::move(other.chunks_)),
        size_(std::exchange(other.size_, 0)) {}
  ChunkedVector& operator=(ChunkedVector&& other) noexcept {
    if (this != &other) {
      Clear();
      chunks_ = std::move(other.chunks_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~ChunkedVector() { Clear(); }

  void push_back(T&& value) {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().capacity) {
      AddChunk();
    }
    Chunk& chunk = chunks_.back();
    new (chunk.data.get() + chunk.used) T(std::move(value));
    ++chunk.used;
    ++size_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return Element(); }
    pointer operator->() const { return &Element(); }
    const_iterator& operator++() {
      if (++index_ == (*chunks_)[chunk_].used) {
        ++chunk_;
        index_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.chunk_ == b.chunk_ && a.index_ == b.index_;
    }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) {
      return !(a == b);
    }

   private:
    friend class ChunkedVector;
    const_iterator(const std::vector<Chunk>* chunks, size_t chunk)
        : chunks_(chunks), chunk_(chunk) {}
    const T& Element() const {
      return *std::launder((*chunks_)[chunk_].data.get() + index_);
    }

    const std::vector<Chunk>* chunks_ = nullptr;
    size_t chunk_ = 0;
    size_t index_ = 0;
  };

  // Every chunk but the last is full, and the last holds at least one
  // element, so the end is one past the last chunk.
  const_iterator begin() const { return const_iterator(&chunks_, 0); }
  const_iterator end() const {
    return const_iterator(&chunks_, chunks_.size());
  }

 private:
  void AddChunk() {
    const size_t capacity =
        chunks_.empty() ? kFirstChunk
                        : std::min(kMaxChunk, chunks_.back().capacity * 2);
    Chunk chunk;
    chunk.data.reset(static_cast<T*>(::operator new(capacity * sizeof(T))));
    chunk.capacity = capacity;
    chunks_.push_back(std::move(chunk));
  }

  void Clear() {
    for (Chunk& chunk : chunks_) {
      for (size_t i = 0; i < chunk.used; ++i) {
        std::launder(chunk.data.get() + i)->~T();
      }
    }
    chunks_.clear();
    size_ = 0;
  }

  std::vector<Chunk> chunks_;
  size_t size_ = 0;
};

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_CHUNKED_VECTOR_H_
