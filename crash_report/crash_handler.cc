/*
 * Routes annotation texts to the place where the crash handler process will find them. The key
 * "panic_message" and the stack traces go to static 16384-byte buffers, and their annotations are
 * linked once the text is in place. Other keys go to the dictionary supplied by the subclass,
 * whose address is then put in the module record. Oversized values are cut, with a warning except
 * for stack traces.
 */
#include "crash_report/crash_handler.h"

#include <algorithm>
#include <cstring>

#include "absl/synchronization/mutex.h"
#include "mini_petrine/base/logging.h"

namespace crash_reporter {
namespace {

// Guards the panic message write; taken after the handler lock.
absl::Mutex annotation_lock(absl::kConstInit);

constexpr char kPanicMessageKey[] = "panic_message";

}  // namespace

void CrashHandler::UpdateAnnotation(std::string_view key,
                                    std::string_view value) {
  if (key == kPanicMessageKey) {
    if (value.size() > kLongAnnotationSize) {
      LOG(WARNING)
          << "The panic message annotation(" << value.size()
          << " bytes) is too large to store in annotation, will be truncated.";
    }
    absl::MutexLock lock(&annotation_lock);
    const size_t n = std::min(value.size(), kLongAnnotationSize);
    std::memcpy(PanicMessageBuffer(), value.data(), n);
    AnnotationEntry::SetValueSize(&PanicMessageAnnotation(),
                                  static_cast<uint32_t>(n));
    return;
  }
  if (value.size() > SimpleAnnotationDictionary::kMaxText) {
    LOG(WARNING)
        << "The " << key << " annotation value(" << value.size()
        << " bytes) is too large to store in annotation, will be truncated.";
  }
  SimpleAnnotationDictionary* dictionary = GetSimpleAnnotations();
  dictionary->Set(key, value);
  // Stored on every update, so the record points to the dictionary of whichever handler object was
  // updated last.
  ModuleInfoRecord::Get()->dictionary = reinterpret_cast<uintptr_t>(dictionary);
}

void CrashHandler::UpdateStackTraces(std::string_view text) {
  AnnotationChain::GetOrCreate();
  // Without a NUL, find returns npos and substr keeps the whole text.
  const size_t n =
      std::min(text.substr(0, text.find('\0')).size(), kLongAnnotationSize);
  char* buffer = ExceptionInfoBuffer();
  std::memcpy(buffer, text.data(), n);
  // Clears the rest of a longer earlier text. A text of 16384 bytes leaves nothing to clear and no
  // NUL, so only the size marks its end.
  std::memset(buffer + n, 0, kLongAnnotationSize - n);
  AnnotationEntry::SetValueSize(&ExceptionInfoAnnotation(),
                                static_cast<uint32_t>(n));
}

}  // namespace crash_reporter
