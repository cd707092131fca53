// Resource bundles: named catalogues of texts.
//
// getBundle(name, nullptr) loads "<name>.properties", looking first in "$QX_HOME/bundles", then in
// share/qx/bundles beside the program's folder (installed layout), then, for a program run from
// the build tree, in the build tree's bundle folder; the first file found is the bundle. A file,
// folder or home that is not trusted (qx/trust.h) is refused, with a line on standard error, and
// the next folder looked at. The name must be a plain file name (no '/', '\' or "..").
//
// File format: UTF-8, at most 1 MiB, one "key=value" per line. Blank lines and lines starting
// with '#' or '!' are skipped; blanks around the key and before the value are dropped. "\n",
// "\t", "\r" and "\\" are escapes; any other escaped character stands for itself (so "\=" puts
// a '=' in a key). A line ending in a single "\" continues on the next line, whose leading blanks
// are dropped. A line without '=' is a key with an empty text; a later key replaces an earlier
// one.
//
// Errors: an unknown bundle (no file found, or a file that cannot be read) throws qx::Exception
// with QX_E_NOTFOUND; getString for an absent key throws qx::Exception with QX_E_NOTFOUND.
// A loaded bundle is immutable and may be shared between threads.
#ifndef QX_BUNDLE_H_
#define QX_BUNDLE_H_

#include <map>
#include <string>

#include "qx/object.h"
#include "qx/string.h"

namespace qx::i18n {

class Locale;  // locales are not used: always pass nullptr

class StringBundle : public Object {
 public:
  // Returns a counted reference owned by the caller.
  static Ref<StringBundle> getBundle(const String& name, const Locale* locale);
  // Loads a bundle from one file (tests, tools).
  static Ref<StringBundle> fromFile(const String& path);

  String getString(const String& key) const;
  bool containsKey(const String& key) const { return m_texts.count(key) != 0; }
  size_t size() const { return m_texts.size(); }

 private:
  StringBundle() = default;
  // Reads the bundle file open at `fd` (closed here; -1: none).
  static Ref<StringBundle> load(int fd, const String& shownName);
  std::map<String, String> m_texts;
};

}  // namespace qx::i18n

#endif  // QX_BUNDLE_H_
