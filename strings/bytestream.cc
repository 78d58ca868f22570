/*
 * Supplies the copying defaults a sink inherits, and the absl::Cord sink that overrides them by
 * wrapping external bytes instead of copying them. Either way, a non-null releaser runs once per
 * AppendExternal call.
 */
#include "strings/bytestream.h"

#include "base/logging/log.h"

namespace strings {

void ByteSink::AppendExternal(absl::string_view data, void* arg,
                              Releaser releaser) {
  Append(data.data(), data.size());
  if (releaser != nullptr) releaser(data, arg);
}

char* ByteSink::GetAppendBuffer(size_t min_capacity, size_t desired_capacity,
                                char* scratch, size_t scratch_capacity,
                                size_t* allocated_capacity) {
  CHECK_GE(min_capacity, 1u);
  CHECK_GE(scratch_capacity, min_capacity);
  *allocated_capacity = scratch_capacity;
  return scratch;
}

void CordByteSink::Append(const char* bytes, size_t n) {
  if (n == 0) return;
  destination_->Append(absl::string_view(bytes, n));
}

void CordByteSink::AppendExternal(absl::string_view data, void* arg,
                                  Releaser releaser) {
  // Empty data gives the cord nothing to hold on to, so the releaser runs before the call returns.
  if (data.empty()) {
    if (releaser != nullptr) releaser(data, arg);
    return;
  }
  destination_->Append(
      absl::MakeCordFromExternal(data, [arg, releaser](absl::string_view d) {
        if (releaser != nullptr) releaser(d, arg);
      }));
}

const void* CordByteSink::StaticTypeKey() {
  // The key is this variable's address, shared by all instances; its value is irrelevant.
  static const char kKey = 0;
  return &kKey;
}

const void* CordByteSink::TypeKey() const { return StaticTypeKey(); }

}  // namespace strings
