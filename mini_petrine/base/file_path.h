// base::FilePath: a path value held as one UTF-16 string.
//
// Both '\' and '/' separate components; the separator this type inserts is
// '/', the one the system here uses. A drive letter is an ASCII letter and a
// colon at the very start ("C:"); paths written on Windows keep their meaning.
// The operations work on the text only and never touch the filesystem:
//
//   FilePath(u"C:\\a\\b.txt").ParentPath()      -> C:\a
//   FilePath(u"C:\\a\\b.txt").LastComponent()   -> b.txt
//   FilePath(u"a.b.c").FinalExtension()         -> .c
//   FilePath(u"a").Append(u"b")                 -> a/b
//
// Roots are kept: the separator at the start or right after a drive letter
// is never stripped, and a path that is exactly two separators (a network
// root) stays two. Use base::UTF8ToUTF16 to make one from a UTF-8 path and
// base::UTF16ToUTF8(path.value()) to hand one to the system.
#ifndef MINI_PETRINE_BASE_FILE_PATH_H_
#define MINI_PETRINE_BASE_FILE_PATH_H_

#include <ostream>
#include <string>

namespace base {

class FilePath {
 public:
  using CharType = char16_t;
  using StringType = std::u16string;

  // The separator Append inserts, and every character taken as one.
  static constexpr CharType kSeparator = u'/';
  static constexpr const CharType* kSeparators = u"\\/";
  static constexpr const CharType* kCurrentDirectory = u".";
  static constexpr CharType kExtensionSeparator = u'.';

  FilePath() = default;
  // Keeps the text up to its first NUL character.
  explicit FilePath(const StringType& path);

  FilePath(const FilePath&) = default;
  FilePath& operator=(const FilePath&) = default;
  FilePath(FilePath&&) = default;
  FilePath& operator=(FilePath&&) = default;

  // Equal texts; two leading drive letters compare ignoring ASCII case.
  bool operator==(const FilePath& other) const;
  bool operator!=(const FilePath& other) const { return !(*this == other); }

  const StringType& value() const { return path_; }
  bool empty() const { return path_.empty(); }

  static bool IsSeparator(CharType c);

  // The directory that holds this path; "." when there is none.
  FilePath ParentPath() const;
  // The final component, without a drive letter or trailing separators.
  FilePath LastComponent() const;
  // The final component's text from its last '.', dot included; empty for
  // "." and ".." and for a component without a dot.
  StringType FinalExtension() const;
  // This path without its final extension.
  FilePath RemoveFinalExtension() const;

  // `component` (cut at its first NUL) joined onto this path with one
  // separator; onto "." the component alone.
  FilePath Append(const StringType& component) const;
  FilePath Append(const FilePath& component) const;

 private:
  void StripTrailingSeparators();

  StringType path_;
};

// Writes the path as UTF-8.
std::ostream& operator<<(std::ostream& out, const FilePath& path);

}  // namespace base

#endif  // MINI_PETRINE_BASE_FILE_PATH_H_
