// Helpers of the IniFile tests: an object's content as one text, names as the file's bytes.
#ifndef CONFMIG_INIFILE_TESTING_H_
#define CONFMIG_INIFILE_TESTING_H_

#include <gtest/gtest.h>

#include <string>

#include "bytetext.h"
#include "confmig/inifile.h"

namespace initest {

// A name or value as the bytes the file holds.
inline std::string narrow(const qx::String& s) {
  return encodeKeepingBytes(s.str());
}

// Bytes of a file as the name or value the reader makes of them.
inline qx::String text(const std::string& bytes) {
  return decodeKeepingBytes(bytes);
}

// The whole content as "[set]k=v;k=v|[set]...", in the object's order; a value holding a NUL
// byte shows as <NUL>.
inline std::string dump(const IniFile& file) {
  std::string out;
  for (const qx::String& set : file.ListSets()) {
    if (!out.empty()) out += "|";
    out += "[" + narrow(set) + "]";
    bool first = true;
    for (const qx::String& key : file.ListKeys(set.getData())) {
      qx::String value;
      QXRESULT r = file.GetValue(set.getData(), key.getData(), value);
      EXPECT_TRUE(r == 0 || r == kIniValueHoldsNul) << r;
      out += (first ? "" : ";") + narrow(key) + "=" + (r == 0 ? narrow(value) : "<NUL>");
      first = false;
    }
  }
  return out;
}

}  // namespace initest

#endif  // CONFMIG_INIFILE_TESTING_H_
