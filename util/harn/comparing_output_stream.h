// A zero-copy output stream that compares what is written to it with
// expected bytes, without keeping the new bytes.
//
// The comparison area is one buffer: a scratch zone of kScratchSize bytes
// followed by the expected bytes. The stream hands the writer the region from
// the start of the buffer up to the compare cursor (the first expected byte
// not yet matched); at the next call it compares what the writer put there
// with the bytes at the cursor and moves the cursor on. The scratch region
// thus grows over expected bytes that have been matched and are no longer
// needed. Writes beyond the expected bytes count as a difference; the stream
// never reads past the end of the area.
#ifndef UTIL_HARN_COMPARING_OUTPUT_STREAM_H_
#define UTIL_HARN_COMPARING_OUTPUT_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "google/protobuf/io/zero_copy_stream.h"

namespace harn {

class ComparingOutputStream
    : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  static constexpr int kScratchSize = 512;

  // The caller's comparison area: `buffer` holds kScratchSize bytes of
  // scratch followed by `expected_size` expected bytes. Owned by the caller.
  struct Area {
    unsigned char* start;
    unsigned char* cursor;  // first expected byte not yet matched
    unsigned char* end;     // one past the last expected byte
  };
  static Area MakeArea(unsigned char* buffer, size_t expected_size) {
    return {buffer, buffer + kScratchSize,
            buffer + kScratchSize + expected_size};
  }

  explicit ComparingOutputStream(Area* area) : area_(area) {}
  ComparingOutputStream(const ComparingOutputStream&) = delete;
  ComparingOutputStream& operator=(const ComparingOutputStream&) = delete;
  ~ComparingOutputStream() override = default;

  // Compares the bytes handed out before, then hands out the region from the
  // start of the buffer to the cursor. False at the first difference.
  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  // Bytes matched plus bytes handed out and not given back.
  int64_t ByteCount() const override;
  // Compares the pending bytes, then `data` directly at the cursor.
  bool WriteAliasedRaw(const void* data, int size) override;
  bool AllowsAliasing() const override { return true; }

  // Compares the bytes still pending. True when everything written so far
  // matched; call after the last write.
  bool Finish() { return ComparePending(); }

  // True when every expected byte has been matched.
  bool AtEnd() const { return pending_ == 0 && area_->cursor == area_->end; }

 private:
  bool ComparePending();
  bool CompareAtCursor(const unsigned char* data, size_t size);

  Area* area_;
  uint64_t pending_ = 0;  // handed out by the last Next, not yet compared
  bool failed_ = false;
};

}  // namespace harn

#endif  // UTIL_HARN_COMPARING_OUTPUT_STREAM_H_
