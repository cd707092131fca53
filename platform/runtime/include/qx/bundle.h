// Resource bundles: named catalogues of texts.
//
// getBundle(name, nullptr) loads "<name>.properties", looking first in "$QX_HOME/bundles", then in
// share/qx/bundles beside the program's folder (installed layout), then in the build tree's
// bundle folder. The file is UTF-8, one "key=value" per line; blank lines and lines starting with
// '#' or '!' are skipped; blanks around the key and before the value are dropped; in values "\n",
// "\t", "\\" are escapes and a line ending in a single "\" continues on the next line.
//
// Errors: an unknown bundle (no file found, or a file that cannot be read) throws qx::Exception
// with QX_E_NOTFOUND; getString for an absent key throws qx::Exception with QX_E_NOTFOUND.
// A loaded bundle is immutable and may be shared between threads.
#ifndef QX_BUNDLE_H_
#define QX_BUNDLE_H_

#include <map>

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
  std::map<String, String> m_texts;
};

}  // namespace qx::i18n

#endif  // QX_BUNDLE_H_
