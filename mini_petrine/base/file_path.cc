/*
 * Splits, compares and joins UTF-16 paths by their text alone, without touching the file system. A
 * path may start with a drive letter and colon, and a root separator is looked for right after
 * them. StripTrailingSeparators is the shared step: taking the parent, last component or extension
 * and joining all work on a stripped copy, so the original path stays unchanged.
 */
#include "mini_petrine/base/file_path.h"

#include "mini_petrine/base/utf_string_conversions.h"

namespace base {
namespace {

using StringType = FilePath::StringType;
constexpr StringType::size_type npos = StringType::npos;

bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The index of the drive letter's colon, or npos without one.
StringType::size_type FindDriveLetter(const StringType& path) {
  if (path.size() >= 2 && path[1] == u':' && IsAsciiLetter(path[0])) return 1;
  return npos;
}

StringType::size_type FindLastSeparator(const StringType& path) {
  return path.find_last_of(FilePath::kSeparators);
}

}  // namespace

FilePath::FilePath(const StringType& path) : path_(path) {
  // Cuts the path at the first NUL, where an API taking a C string would stop reading.
  const auto nul = path_.find(u'\0');
  if (nul != npos) path_.resize(nul);
}

bool FilePath::IsSeparator(CharType c) { return c == u'\\' || c == u'/'; }

bool FilePath::operator==(const FilePath& other) const {
  // Drive letters compare without case, the rest exactly: C:/a equals c:/a but not C:/A.
  if (FindDriveLetter(path_) == 1 && FindDriveLetter(other.path_) == 1) {
    return AsciiLower(path_[0]) == AsciiLower(other.path_[0]) &&
           path_.compare(1, npos, other.path_, 1, npos) == 0;
  }
  return path_ == other.path_;
}

void FilePath::StripTrailingSeparators() {
  // `start` is one past the first character after any drive letter: a
  // separator there is a root and stays, and a second one stays with it
  // unless more than two were stripped.
  const StringType::size_type letter = FindDriveLetter(path_);
  // For C:/a/ this is 3, one past the root separator, and for a/ it is 1. In effect // stays, ///
  // shrinks to /, and a// becomes a.
  const StringType::size_type start = (letter == npos ? 0 : letter + 1) + 1;
  StringType::size_type last_stripped = npos;
  for (StringType::size_type pos = path_.size();
       pos > start && IsSeparator(path_[pos - 1]); --pos) {
    if (pos != start + 1 || last_stripped == start + 2 ||
        !IsSeparator(path_[start - 1])) {
      path_.resize(pos - 1);
      last_stripped = pos;
    }
  }
}

FilePath FilePath::ParentPath() const {
  FilePath parent(*this);
  parent.StripTrailingSeparators();
  const StringType::size_type letter = FindDriveLetter(parent.path_);
  const StringType::size_type drive_end = letter == npos ? 0 : letter + 1;
  const StringType::size_type last = FindLastSeparator(parent.path_);
  // The branches in order: C:foo gives C:, C:/foo gives C:/, //foo gives //, and /a/b is cut
  // before its last separator to /a.
  if (last == npos) {
    parent.path_.resize(drive_end);
  } else if (last == drive_end) {
    parent.path_.resize(drive_end + 1);
  } else if (last == drive_end + 1 && IsSeparator(parent.path_[drive_end])) {
    parent.path_.resize(drive_end + 2);
  } else {
    parent.path_.resize(last);
  }
  // The cut can leave a separator at the end: a//b becomes a/ first, and this second strip makes
  // it a.
  parent.StripTrailingSeparators();
  if (parent.path_.empty()) parent.path_ = kCurrentDirectory;
  return parent;
}

FilePath FilePath::LastComponent() const {
  FilePath last(*this);
  last.StripTrailingSeparators();
  const StringType::size_type letter = FindDriveLetter(last.path_);
  if (letter != npos) last.path_.erase(0, letter + 1);
  const StringType::size_type separator = FindLastSeparator(last.path_);
  // For a root such as C:/ only the separator is left by now; it is kept as the component rather
  // than erased.
  if (separator != npos && separator + 1 < last.path_.size()) {
    last.path_.erase(0, separator + 1);
  }
  return last;
}

FilePath::StringType FilePath::FinalExtension() const {
  const StringType name = LastComponent().path_;
  if (name == u"." || name == u"..") return StringType();
  const StringType::size_type dot = name.rfind(kExtensionSeparator);
  if (dot == npos) return StringType();
  return name.substr(dot);
}

FilePath FilePath::RemoveFinalExtension() const {
  const StringType extension = FinalExtension();
  if (extension.empty()) return *this;
  FilePath stripped(*this);
  // The extension was measured, separator included, on a name without trailing separators, so
  // those must go before its length is cut from the end.
  stripped.StripTrailingSeparators();
  stripped.path_.resize(stripped.path_.size() - extension.size());
  return stripped;
}

FilePath FilePath::Append(const StringType& component) const {
  const FilePath appended(component);
  if (path_ == kCurrentDirectory) return appended;
  FilePath joined(*this);
  joined.StripTrailingSeparators();
  // An empty base gets no separator, which would turn a relative path into a rooted one.
  if (!appended.path_.empty() && !joined.path_.empty() &&
      !IsSeparator(joined.path_.back())) {
    const StringType::size_type letter = FindDriveLetter(joined.path_);
    // A bare drive takes the component directly: C: and foo give C:foo, because C:/foo would start
    // at the drive's root instead.
    if (letter == npos || letter + 1 != joined.path_.size()) {
      joined.path_.push_back(kSeparator);
    }
  }
  joined.path_.append(appended.path_);
  return joined;
}

FilePath FilePath::Append(const FilePath& component) const {
  return Append(component.path_);
}

std::ostream& operator<<(std::ostream& out, const FilePath& path) {
  return out << UTF16ToUTF8(path.value());
}

}  // namespace base
