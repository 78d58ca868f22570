// A protobuf wire-format writer for the end-to-end driver.
//
// The driver talks to libyarrowel.so the way a host does: through the C
// functions, with serialized messages it builds itself. It cannot link the
// generated schema classes (libyarrowel.so registers them with the shared
// protobuf descriptor pool, and a second copy in the same process aborts at
// load), so it writes the few messages it needs field by field.
#ifndef TESTS_E2E_WIRE_H_
#define TESTS_E2E_WIRE_H_

#include <cstdint>
#include <cstring>
#include <string>

namespace yarrowel_e2e {

class Wire {
 public:
  Wire& Int(int field, int64_t value) {
    Tag(field, 0);
    Varint(static_cast<uint64_t>(value));
    return *this;
  }
  Wire& Bool(int field, bool value) { return Int(field, value ? 1 : 0); }
  Wire& Double(int field, double value) {
    Tag(field, 1);
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    for (int i = 0; i < 8; ++i)
      bytes_.push_back(static_cast<char>(bits >> (8 * i)));
    return *this;
  }
  Wire& Bytes(int field, const std::string& value) {
    Tag(field, 2);
    Varint(value.size());
    bytes_ += value;
    return *this;
  }
  Wire& Msg(int field, const Wire& message) {
    return Bytes(field, message.bytes_);
  }

  // The varint form of a value alone (the KLL state keeps items this way).
  static std::string VarintBytes(uint64_t value) {
    Wire w;
    w.Varint(value);
    return w.bytes_;
  }

  const std::string& str() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  int32_t size() const { return static_cast<int32_t>(bytes_.size()); }

 private:
  void Tag(int field, int wire_type) {
    Varint((static_cast<uint64_t>(field) << 3) | wire_type);
  }
  void Varint(uint64_t value) {
    while (value >= 0x80) {
      bytes_.push_back(static_cast<char>((value & 0x7f) | 0x80));
      value >>= 7;
    }
    bytes_.push_back(static_cast<char>(value));
  }

  std::string bytes_;
};

}  // namespace yarrowel_e2e

#endif  // TESTS_E2E_WIRE_H_
