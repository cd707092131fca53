// Shared pieces of the fuzz targets: a scratch directory per process (removed at exit), a runtime
// home inside it, and small file helpers. Header-only; every target includes it once.
//
// The process runs in the C.UTF-8 locale so that multibyte text reaches the conversions; a
// target that finds a broken invariant calls fuzzFail, which aborts (libFuzzer then keeps the
// input as a crash).
#ifndef QX_FUZZ_SUPPORT_H_
#define QX_FUZZ_SUPPORT_H_

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qxfuzz {

inline void removeTree(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      std::string child = path + "/" + e->d_name;
      struct stat st;
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        removeTree(child);
      else
        unlink(child.c_str());
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

// The process's scratch directory; created at first use, with QX_HOME pointing below it.
class Scratch {
 public:
  static Scratch& get() {
    static Scratch s;
    return s;
  }
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }
  // Removes everything in the scratch directory but the runtime home.
  void clear() const {
    if (DIR* d = opendir(m_path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "home") names.push_back(name);
      }
      closedir(d);
      for (const std::string& n : names) removeTree(file(n));
    }
  }

 private:
  Scratch() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxfuzz.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    m_path = buf.data();
    std::string home = m_path + "/home";
    mkdir(home.c_str(), 0700);
    setenv("QX_HOME", home.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
  }
  ~Scratch() { removeTree(m_path); }
  std::string m_path;
};

inline bool writeFile(const std::string& path, std::string_view bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline std::string readFile(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// Splits `input` at each occurrence of `separator`.
inline std::vector<std::string_view> split(std::string_view input, std::string_view separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = input.find(separator, start);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(input.substr(start));
  return parts;
}

// Wide form of a path made of ASCII bytes.
inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

[[noreturn]] inline void fuzzFail(const char* what) {
  fprintf(stderr, "broken invariant: %s\n", what);
  abort();
}

}  // namespace qxfuzz

#endif  // QX_FUZZ_SUPPORT_H_
