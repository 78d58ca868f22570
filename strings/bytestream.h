// Byte sinks: a destination for a stream of bytes, written in pieces.
//
// CordByteSink appends everything written to it to an absl::Cord (not
// owned). External data can be handed over without a copy: the cord keeps
// referring to it and calls its releaser once when it no longer needs it.
//
//   absl::Cord cord;
//   strings::CordByteSink sink(&cord);
//   sink.Append("header", 6);
//   sink.AppendExternal(big_buffer, arg, &ReleaseBuffer);
#ifndef STRINGS_BYTESTREAM_H_
#define STRINGS_BYTESTREAM_H_

#include <cstddef>

#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"

namespace strings {

class ByteSink {
 public:
  // Called with the data and the argument given to AppendExternal.
  using Releaser = void (*)(absl::string_view data, void* arg);

  virtual ~ByteSink() = default;

  virtual void Append(const char* bytes, size_t n) = 0;
  virtual void Append(absl::string_view text) {
    Append(text.data(), text.size());
  }
  // Appends data the caller keeps alive until `releaser` runs. The default
  // copies the data and releases it at once.
  virtual void AppendExternal(absl::string_view data, void* arg,
                              Releaser releaser);
  // How many bytes a writer should gather before appending.
  virtual size_t PreferredBufferSize() const { return 4096; }
  // A buffer of at least `min_capacity` bytes (ideally `desired_capacity`) to
  // fill and then Append; `*allocated_capacity` receives its size. The
  // default hands back the caller's scratch buffer with its full capacity; it
  // requires min_capacity >= 1 and scratch_capacity >= min_capacity (fatal
  // otherwise).
  virtual char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity,
                                char* scratch, size_t scratch_capacity,
                                size_t* allocated_capacity);
  virtual void Flush() {}
  // The same value for every sink of one class.
  virtual const void* TypeKey() const = 0;
};

class CordByteSink final : public ByteSink {
 public:
  explicit CordByteSink(absl::Cord* destination) : destination_(destination) {}

  void Append(const char* bytes, size_t n) override;
  using ByteSink::Append;
  void AppendExternal(absl::string_view data, void* arg,
                      Releaser releaser) override;
  size_t PreferredBufferSize() const override { return 512; }
  // GetAppendBuffer and Flush: the defaults (the caller's scratch buffer;
  // nothing to flush).
  const void* TypeKey() const override;
  static const void* StaticTypeKey();

 private:
  absl::Cord* const destination_;
};

}  // namespace strings

#endif  // STRINGS_BYTESTREAM_H_
