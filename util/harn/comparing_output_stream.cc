/*
 * Settles each handed-out region on the following call, so a difference surfaces one call late and
 * the last region needs Finish(). Writers must return any unused tail through BackUp first, since
 * the whole pending count is compared. A failure is permanent: later Next and WriteAliasedRaw
 * calls return false.
 */
#include "util/harn/comparing_output_stream.h"

#include <climits>
#include <cstring>

namespace harn {

bool ComparingOutputStream::CompareAtCursor(const unsigned char* data,
                                            size_t size) {
  // The size test comes first so that memcmp stays within the expected bytes.
  if (size > static_cast<size_t>(area_->end - area_->cursor) ||
      std::memcmp(data, area_->cursor, size) != 0) {
    failed_ = true;
    return false;
  }
  area_->cursor += size;
  return true;
}

bool ComparingOutputStream::ComparePending() {
  if (failed_) return false;
  if (pending_ == 0) return true;
  const size_t size = static_cast<size_t>(pending_);
  pending_ = 0;
  // The writer filled the start of the region; the region never reaches
  // past the cursor, so the two ranges do not overlap.
  return CompareAtCursor(area_->start, size);
}

bool ComparingOutputStream::Next(void** data, int* size) {
  if (!ComparePending()) return false;
  // After 100 matched bytes the region is 512 + 100 = 612 bytes.
  const ptrdiff_t available = area_->cursor - area_->start;
  *data = area_->start;
  *size = available > INT_MAX ? INT_MAX : static_cast<int>(available);
  pending_ = static_cast<uint64_t>(*size);
  return true;
}

void ComparingOutputStream::BackUp(int count) {
  if (count < 0) return;
  // Clamping keeps the unsigned subtraction below from wrapping.
  if (static_cast<uint64_t>(count) > pending_)
    count = static_cast<int>(pending_);
  pending_ -= static_cast<uint64_t>(count);
}

int64_t ComparingOutputStream::ByteCount() const {
  // The cursor starts kScratchSize into the buffer, so that offset is not output.
  return static_cast<int64_t>(area_->cursor - area_->start - kScratchSize) +
         static_cast<int64_t>(pending_);
}

bool ComparingOutputStream::WriteAliasedRaw(const void* data, int size) {
  // Pending bytes precede this data in the output, so they must move the cursor first.
  if (size < 0 || !ComparePending()) return false;
  return CompareAtCursor(static_cast<const unsigned char*>(data),
                         static_cast<size_t>(size));
}

}  // namespace harn
