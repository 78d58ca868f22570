// Value operations for aggregators.
//
// An aggregator is written once against an `Ops<T>` object that knows how to
// copy, encode, decode, compare, add and hash values of its type, so that its
// state format and arithmetic do not depend on the concrete value type. The
// only value type this library carries is int64: `DefaultOps<int64_t>`. It
// has no data, is embedded by value in every KLL aggregator, sketch and
// sampler, and is `final`, so calls through a known object are not virtual.
//
//   DefaultOps<int64_t> ops;
//   std::string bytes;
//   ops.EncodeToString(-1, &bytes);   // ten bytes: FF x 9, 01
//   int64_t v;
//   int used = ops.DecodeFromBytes(bytes, &v);   // 10, v == -1
//
// Integers are encoded as the base-128 varint of their unsigned 64-bit
// two's-complement pattern (no zigzag): 1 to 10 bytes, negative values
// always 10. Arithmetic wraps modulo 2^64.
#ifndef SUMORA_AGGREGATION_PUBLIC_DEFAULT_OPS_H_
#define SUMORA_AGGREGATION_PUBLIC_DEFAULT_OPS_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

namespace google {
namespace protobuf {
namespace io {
class CodedOutputStream;
}  // namespace io
}  // namespace protobuf
}  // namespace google

namespace sumora {
namespace aggregation {

// The slot order of these operations is part of the contract: each
// capability query stands directly before the group of operations it covers.
template <typename T>
class Ops {
 public:
  virtual ~Ops() = default;

  virtual bool SupportsCopy() const = 0;
  virtual void Copy(const T& src, T* dst) const = 0;
  virtual void Move(T* src, T* dst) const = 0;
  virtual void Destroy(T* value) const = 0;

  virtual bool SupportsStringEncoding() const = 0;
  // Appends the encoding of `value` to `*out`.
  virtual void EncodeToString(const T& value, std::string* out) const = 0;

  virtual bool SupportsStreamEncoding() const = 0;
  virtual void EncodeToStream(
      const T& value, google::protobuf::io::CodedOutputStream* out) const = 0;
  // Decodes one value from the start of `bytes`; answers the number of bytes
  // used, or -1 when `bytes` does not start with a complete encoding.
  virtual int DecodeFromBytes(absl::string_view bytes, T* out) const = 0;

  virtual bool SupportsDecodingChecks() const = 0;

  virtual bool SupportsDifference() const = 0;
  // *out = y - x.
  virtual void Difference(const T& x, const T& y, T* out) const = 0;
  // *out = x + y.
  virtual void Sum(const T& x, const T& y, T* out) const = 0;

  virtual bool SupportsOrdering() const = 0;
  virtual bool Less(const T& x, const T& y) const = 0;
  virtual bool Equal(const T& x, const T& y) const = 0;

  virtual bool SupportsAccumulation() const = 0;
  virtual void SetZero(T* value) const = 0;
  virtual void AddTo(const T& x, T* target) const = 0;
  virtual void SubtractFrom(const T& x, T* target) const = 0;

  virtual bool SupportsScaling() const = 0;
  virtual void MultiplyBy(int32_t factor, T* value) const = 0;
  virtual void AddMultiple(const T& x, int32_t factor, T* target) const = 0;

  virtual bool SupportsHashing() const = 0;
  virtual uint64_t Hash(const T& value) const = 0;
  // Bytes of one value in memory.
  virtual int ValueSize() const = 0;
  // A `DefaultOpsType.Id` number, or 0.
  virtual int32_t TypeId() const = 0;
  // A `CustomValueType.Id` number, or 0 for a built-in type.
  virtual int32_t CustomTypeId() const = 0;
};

namespace internal {

// Arithmetic, ordering and capability answers shared by the built-in
// integer types. Integer arithmetic is done on the unsigned counterpart so
// that it wraps instead of overflowing.
template <typename T>
class BuiltInNumericOpsBase : public Ops<T> {
 public:
  bool SupportsCopy() const override { return true; }
  bool SupportsStringEncoding() const override { return true; }
  bool SupportsStreamEncoding() const override { return true; }
  bool SupportsDecodingChecks() const override { return true; }
  bool SupportsDifference() const override { return true; }
  bool SupportsOrdering() const override { return true; }
  bool SupportsAccumulation() const override { return true; }
  bool SupportsScaling() const override { return true; }
  bool SupportsHashing() const override { return true; }

  void Difference(const T& x, const T& y, T* out) const override {
    *out = FromBits(Bits(y) - Bits(x));
  }
  void Sum(const T& x, const T& y, T* out) const override {
    *out = FromBits(Bits(x) + Bits(y));
  }
  bool Less(const T& x, const T& y) const override { return x < y; }
  bool Equal(const T& x, const T& y) const override { return x == y; }
  void SetZero(T* value) const override { *value = 0; }
  void AddTo(const T& x, T* target) const override {
    *target = FromBits(Bits(*target) + Bits(x));
  }
  void SubtractFrom(const T& x, T* target) const override {
    *target = FromBits(Bits(*target) - Bits(x));
  }
  void MultiplyBy(int32_t factor, T* value) const override {
    *value = FromBits(Bits(*value) * Bits(static_cast<T>(factor)));
  }
  void AddMultiple(const T& x, int32_t factor, T* target) const override {
    *target = FromBits(Bits(*target) + Bits(x) * Bits(static_cast<T>(factor)));
  }

 protected:
  static uint64_t Bits(T v) { return static_cast<uint64_t>(v); }
  static T FromBits(uint64_t v) { return static_cast<T>(v); }
};

}  // namespace internal

// Copying and sizing for plain values.
template <typename T>
class BaseDefaultOps : public internal::BuiltInNumericOpsBase<T> {
 public:
  void Copy(const T& src, T* dst) const override { *dst = src; }
  void Move(T* src, T* dst) const override { *dst = *src; }
  void Destroy(T* value) const override {}
  int ValueSize() const override { return sizeof(T); }
  int32_t CustomTypeId() const override { return 0; }
};

template <typename T>
class DefaultOps;

template <>
class DefaultOps<int64_t> final : public BaseDefaultOps<int64_t> {
 public:
  void EncodeToString(const int64_t& value, std::string* out) const override;
  void EncodeToStream(
      const int64_t& value,
      google::protobuf::io::CodedOutputStream* out) const override;
  int DecodeFromBytes(absl::string_view bytes, int64_t* out) const override;
  // Never 0 or 1.
  uint64_t Hash(const int64_t& value) const override;
  int32_t TypeId() const override;
};

}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_PUBLIC_DEFAULT_OPS_H_
