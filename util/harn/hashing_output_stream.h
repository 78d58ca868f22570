// A zero-copy output stream that hashes what is written to it.
//
// The bytes go through a caller-supplied 1024-byte buffer; every full block is
// combined into the caller's abseil hash state and the partly filled last
// block when the caller calls Finish(). Blocks always start at multiples of
// 1024 bytes from the start of the output, and 1024 is also the chunk size in
// which abseil's hash state takes in long inputs, so the resulting state is
// the one that combining all bytes at once would give. That lets a long
// serialization be hashed in constant space.
#ifndef UTIL_HARN_HASHING_OUTPUT_STREAM_H_
#define UTIL_HARN_HASHING_OUTPUT_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "google/protobuf/io/zero_copy_stream.h"

namespace harn {

// `H` is an abseil hash state (the state passed to AbslHashValue).
template <typename H>
class HashingOutputStream : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  static constexpr int kBlockSize = 1024;

  // `buffer` holds kBlockSize bytes; both pointers stay owned by the caller
  // and must outlive the stream.
  HashingOutputStream(unsigned char* buffer, H* state)
      : buffer_(buffer), state_(state) {}
  HashingOutputStream(const HashingOutputStream&) = delete;
  HashingOutputStream& operator=(const HashingOutputStream&) = delete;
  ~HashingOutputStream() override = default;

  // Hands out the free rest of the buffer, combining it first when full.
  bool Next(void** data, int* size) override {
    if (used_ == kBlockSize) CombineBlock(buffer_);
    *data = buffer_ + used_;
    *size = kBlockSize - static_cast<int>(used_);
    used_ = kBlockSize;
    return true;
  }

  void BackUp(int count) override {
    if (count < 0) return;
    if (static_cast<uint32_t>(count) > used_) count = static_cast<int>(used_);
    used_ -= static_cast<uint32_t>(count);
  }

  int64_t ByteCount() const override {
    return static_cast<int64_t>(hashed_ + used_);
  }

  bool WriteAliasedRaw(const void* data, int size) override {
    if (size < 0) return false;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t left = static_cast<size_t>(size);
    if (used_ > 0) {
      size_t take = std::min(left, static_cast<size_t>(kBlockSize - used_));
      std::memcpy(buffer_ + used_, p, take);
      used_ += static_cast<uint32_t>(take);
      p += take;
      left -= take;
      if (used_ == kBlockSize && left > 0) CombineBlock(buffer_);
    }
    // The buffer is empty here whenever bytes remain: whole blocks go
    // straight from the source.
    while (left >= kBlockSize) {
      CombineBlock(p);
      p += kBlockSize;
      left -= kBlockSize;
    }
    if (left > 0) {
      std::memcpy(buffer_, p, left);
      used_ = static_cast<uint32_t>(left);
    }
    return true;
  }

  bool AllowsAliasing() const override { return true; }

  // Combines the bytes still buffered. Call once, after the last write.
  void Finish() {
    if (used_ > 0) {
      *state_ = H::combine_contiguous(std::move(*state_), buffer_, used_);
      hashed_ += used_;
      used_ = 0;
    }
  }

 private:
  void CombineBlock(const unsigned char* block) {
    *state_ = H::combine_contiguous(std::move(*state_), block, kBlockSize);
    hashed_ += kBlockSize;
    if (block == buffer_) used_ = 0;
  }

  unsigned char* buffer_;  // kBlockSize bytes, owned by the caller
  uint32_t used_ = 0;      // bytes of buffer_ written or handed out
  uint64_t hashed_ = 0;    // bytes combined into *state_ so far
  H* state_;               // owned by the caller
};

}  // namespace harn

#endif  // UTIL_HARN_HASHING_OUTPUT_STREAM_H_
