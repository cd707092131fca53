// Resource bundles: "<name>.properties" files of key=value lines in UTF-8.
#include "qx/bundle.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qx/exception.h"
#include "qx/home.h"
#include "qx/text.h"
#include "qx/trust.h"

namespace qx::i18n {
namespace {

// A bundle is a small catalogue of texts; anything larger is not a bundle file.
constexpr size_t kMaxBundleFileSize = 1u << 20;
constexpr size_t kReadBlockSize = 8192;

[[noreturn]] void throwUnknown(const String& what) {
  throw Exception(String(L"unknown bundle: ") + what, QX_E_NOTFOUND);
}

// Reads the whole file open at `fd` (and closes it), refusing anything that is not a regular
// file of at most kMaxBundleFileSize bytes. Returns false when the file cannot be read.
bool readSmallFile(int fd, std::string* content) {
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<unsigned long long>(st.st_size) <= kMaxBundleFileSize;
  content->clear();
  char block[kReadBlockSize];
  while (ok) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    content->append(block, static_cast<size_t>(n));
    if (content->size() > kMaxBundleFileSize) ok = false;  // grew while being read
  }
  ::close(fd);
  return ok;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\f';
}

// True when the line ends in an odd number of backslashes, i.e. in one that is not escaped.
bool continues(const std::wstring& line) {
  size_t count = 0;
  for (size_t i = line.size(); i > 0 && line[i - 1] == L'\\'; --i) ++count;
  return count % 2 == 1;
}

// Resolves "\n", "\t", "\r", "\\"; any other escaped character stands for itself ("\=" for '=',
// "\ " for a blank that must not be dropped).
std::wstring unescape(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c != L'\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    c = text[++i];
    switch (c) {
      case L'n':
        out += L'\n';
        break;
      case L't':
        out += L'\t';
        break;
      case L'r':
        out += L'\r';
        break;
      default:
        out += c;
    }
  }
  return out;
}

void parseProperties(const std::wstring& text, std::map<String, String>* texts) {
  size_t pos = 0;
  if (!text.empty() && text[0] == 0xFEFF) pos = 1;  // byte order mark
  auto nextLine = [&](std::wstring* line) {
    if (pos >= text.size()) return false;
    size_t end = text.find(L'\n', pos);
    if (end == std::wstring::npos) end = text.size();
    line->assign(text, pos, end - pos);
    if (!line->empty() && line->back() == L'\r') line->pop_back();
    pos = end + 1;
    return true;
  };
  auto dropLeadingBlanks = [](std::wstring* s) {
    size_t i = 0;
    while (i < s->size() && isBlank((*s)[i])) ++i;
    s->erase(0, i);
  };

  std::wstring line;
  while (nextLine(&line)) {
    dropLeadingBlanks(&line);
    if (line.empty() || line[0] == L'#' || line[0] == L'!') continue;
    std::wstring logical = line;
    while (continues(logical)) {
      logical.pop_back();
      std::wstring more;
      if (!nextLine(&more)) break;
      dropLeadingBlanks(&more);
      logical += more;
    }

    // The key ends at the first '=' that is not escaped.
    size_t sep = std::wstring::npos;
    for (size_t i = 0; i < logical.size(); ++i) {
      if (logical[i] == L'\\') {
        ++i;
      } else if (logical[i] == L'=') {
        sep = i;
        break;
      }
    }
    std::wstring key = logical.substr(0, sep);
    std::wstring value = sep == std::wstring::npos ? std::wstring() : logical.substr(sep + 1);
    while (!key.empty() && isBlank(key.back()) &&
           !(key.size() >= 2 && key[key.size() - 2] == L'\\'))
      key.pop_back();
    dropLeadingBlanks(&value);
    (*texts)[String(unescape(key))] = String(unescape(value));
  }
}

// A bundle name is one plain file name: no folder part, nothing that climbs out of the folder.
bool isPlainName(const String& name) {
  const std::wstring& s = name.str();
  return !s.empty() && s.find(L'/') == std::wstring::npos && s.find(L'\\') == std::wstring::npos &&
         s.find(L"..") == std::wstring::npos && s.find(L'\0') == std::wstring::npos;
}

}  // namespace

Ref<StringBundle> StringBundle::fromFile(const String& path) {
  return load(::open(path.toBytes(nullptr).c_str(), O_RDONLY | O_CLOEXEC), path);
}

Ref<StringBundle> StringBundle::load(int fd, const String& shownName) {
  std::string bytes;
  if (!readSmallFile(fd, &bytes)) throwUnknown(shownName);
  std::wstring text;
  try {
    text = decode(bytes.data(), bytes.size(), "UTF-8");
  } catch (const Exception&) {
    throwUnknown(shownName);
  }
  Ref<StringBundle> bundle = adopt(new StringBundle());
  parseProperties(text, &bundle->m_texts);
  return bundle;
}

Ref<StringBundle> StringBundle::getBundle(const String& name, const Locale* /*locale*/) {
  if (!isPlainName(name)) throwUnknown(name);
  std::string file;
  try {
    file = name.toBytes(nullptr) + ".properties";
  } catch (const Exception&) {
    throwUnknown(name);
  }

  struct Folder {
    std::string path;
    Trust scope;
  };
  std::vector<Folder> folders;
  try {
    const std::string home = homeDirectoryPath();
    if (isDirectory(home)) {
      requireTrustedPath(home, "the runtime home", Trust::kHome);
      folders.push_back({home + "/bundles", Trust::kHome});
    }
  } catch (const Exception&) {
    // No usable runtime home (said on standard error): the installed bundles still serve.
  }
  folders.push_back({installedBundleDirectory(), Trust::kSystem});
  folders.push_back({buildBundleDirectory(), Trust::kSystem});

  for (const Folder& folder : folders) {
    if (folder.path.empty()) continue;
    const std::string path = folder.path + "/" + file;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    // The first file found is the bundle; one that cannot be read is an error, not skipped. One
    // that is not trusted is refused (said on standard error) and the next folder looked at.
    int fd = -1;
    try {
      requireTrustedPath(folder.path, "the folder of the message catalogue", folder.scope);
      fd = openTrustedFile(path, "the message catalogue", folder.scope);
    } catch (const Exception& e) {
      if (e.getResult() == QX_E_UNTRUSTED) continue;
      throwUnknown(name);
    }
    return load(fd, name);
  }
  throwUnknown(name);
}

String StringBundle::getString(const String& key) const {
  auto it = m_texts.find(key);
  if (it == m_texts.end()) throw Exception(String(L"no text for key ") + key, QX_E_NOTFOUND);
  return it->second;
}

}  // namespace qx::i18n
