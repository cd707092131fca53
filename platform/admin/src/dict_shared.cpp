// What the `qxadm dict` commands share (dict_shared.h).
#include "dict_shared.h"

#include "qx/exception.h"
#include "qx/metadata/build.h"
#include "qx/string.h"

namespace qxadm::dict {
namespace {

// Reads every row of `set`, calling `each` with its values; the fetch status that ended it.
template <typename F>
QXRESULT forEachRow(xdo::IDataSet* set, F&& each) {
  // Only the first Fetch names a position, the beginning bookmark. Later calls pass null, and the
  // loop relies on each of them moving on by one row.
  const _Bookmark* pos = xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF);
  for (;;) {
    xdo::Value item;
    QXRESULT r = set->Fetch(pos, 1, 0, 1, IID_XDO_IDataItem, item.getRecord());
    pos = nullptr;
    // Any status other than 0 ends the loop, even a positive one. The end of the data is turned
    // into 0, so 0 means that the rows were read to the end.
    if (r != 0) return r == xdo::XDO_S_ENDOFDATA ? 0 : r;
    xdo::Value values;
    if ((r = item.getInterface<xdo::IDataItem>(0)->GetValues(values.getRecord())) < 0) return r;
    each(values);
  }
}

}  // namespace

std::wstring wide(const std::string& s) {
  try {
    return qx::String(s.c_str(), static_cast<int>(s.size()), nullptr).str();
  } catch (const qx::Exception&) {
    throw DictError{"not text in the default encoding: " + s};
  }
}

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative table indexes. The high half
  // comes first: 0x4F gives index 4, then 15, so "4f".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes digits of either case; an empty text gives true and no bytes. A bad digit leaves the bytes
// decoded so far in *out, so use it only after true. It must not be the same string as hex, since
// it is cleared before the digits are read.
bool fromHex(const std::string& hex, std::string* out) {
  if (hex.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

bool isUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    int more;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte counts in size - i, so at least more + 1 bytes must be left; this keeps the
    // loop below inside the text.
    if (s.size() - i <= static_cast<size_t>(more)) return false;
    for (int k = 1; k <= more; ++k) {
      const unsigned char t = s[i + k];
      if ((t >> 6) != 2) return false;
      // Each following byte adds six bits: E2 82 AC goes from 2 to 130 to 8364, which is U+20AC.
      cp = (cp << 6) | (t & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 yields 0, an overlong form, and F4 90 80
    // 80 yields 0x110000, above the limit.
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += more + 1;
  }
  return true;
}

std::string statusText(QXRESULT r) {
  return r == QX_E_NOTFOUND ? "missing" : md::statusWords(r);
}

QXRESULT setSecured(xdo::IDataSet* set, bool secured) {
  xdo::IPropertySet* props = nullptr;
  QXRESULT r = set->QueryInterface(IID_XDO_IPropertySet, reinterpret_cast<void**>(&props));
  if (r < 0) return r;
  r = props->SetProperty(xdo::Value(kPropertySecured).getRecord(), xdo::Value(secured).getRecord(),
                         0);
  props->Release();
  return r;
}

// A failed call and a value without entries both give false, so false does not prove that the flag
// was read.
bool getSecured(xdo::IDataSet* set) {
  xdo::IPropertySet* props = nullptr;
  if (set->QueryInterface(IID_XDO_IPropertySet, reinterpret_cast<void**>(&props)) < 0) return false;
  xdo::Value v;
  QXRESULT r = props->GetProperty(xdo::Value(kPropertySecured).getRecord(), v.getRecord(), 0);
  props->Release();
  return r >= 0 && v.getCount() && v.getULong(0) != 0;
}

json jsonOf(const md::Column& c, xdo::Value& v) {
  switch (c.kind) {
    case md::ColumnKind::UChar:
      return v.getUChar(0);
    case md::ColumnKind::UShort:
      return v.getUShort(0);
    case md::ColumnKind::ULong:
      return v.getULong(0);
    case md::ColumnKind::Long:
      return v.getLong(0);
    case md::ColumnKind::Text: {
      std::string s = v.getAString(0);
      // The JSON library's default dump throws on a string that is not UTF-8, so such bytes become
      // an object with a hex member.
      if (isUtf8(s)) return s;
      return json{{"hex", hexOf(s)}};
    }
    case md::ColumnKind::Binary: {
      uint32_t n = 0;
      const uint8_t* p = v.getBinary(0, &n);
      return json{{"hex", hexOf(std::string(reinterpret_cast<const char*>(p), n))}};
    }
    case md::ColumnKind::Stream: {
      auto* s = v.getInterface<xdo::IStream>(0);
      std::string bytes;
      uint32_t size = 0;
      if (s && s->GetSize(&size) >= 0 && s->Rewind() >= 0) {
        bytes.resize(size);
        uint32_t got = 0;
        if (size && s->Read(bytes.data(), size, &got) < 0) got = 0;
        bytes.resize(got);
      }
      // A stream counts as text only if its single zero byte is the last one and the rest is
      // UTF-8: 61 62 00 becomes "ab", while 61 62 becomes {"hex": "6162"}, so the two stay
      // distinct in the output.
      if (!bytes.empty() && bytes.back() == '\0') {
        std::string text = bytes.substr(0, bytes.size() - 1);
        if (text.find('\0') == std::string::npos && isUtf8(text)) return text;
      }
      return json{{"hex", hexOf(bytes)}};
    }
    case md::ColumnKind::Ident:
      break;
  }
  return nullptr;
}

TableRead readTable(Dictionary& dict, md::Table table, int gen) {
  const md::TableLayout& layout = md::layoutOf(table, gen);
  TableRead read;
  xdo::Value h;
  if ((read.status = dict.open(layout.name, false, h)) < 0) return read;
  auto* set = h.getInterface<xdo::IDataSet>(0);
  read.secured = getSecured(set);
  // Rows read before a failing fetch stay in read.rows, so check the status before taking them as
  // the whole table.
  read.status = forEachRow(set, [&](xdo::Value& values) {
    json row = json::object();
    // Values are taken by position and named from the layout, so the layout's column order must
    // match the table's.
    for (size_t i = 0; i < layout.columns.size(); ++i)
      row[std::string(layout.columns[i].name)] =
          jsonOf(layout.columns[i], values.getNamedValue(static_cast<unsigned>(i)).getValue());
    read.rows.push_back(std::move(row));
  });
  return read;
}

bool directoryFits(const std::string& dir, Io& io) {
  if (dir.size() <= md::kMaxDirectoryBytes) return true;
  failure(io, "the path of the dictionary directory is " + std::to_string(dir.size()) +
                  " bytes long; dictionaries are read and built in directories whose path has at "
                  "most " +
                  std::to_string(md::kMaxDirectoryBytes) + " bytes");
  return false;
}

int readerArguments(const Args& args, const char* command, Io& io, int* gen) {
  if (args.size() != 3)
    return usageError(io, kDictUsage, "dict " + std::string(command) + " needs DIR GEN");
  *gen = args[2] == "1" ? 1 : args[2] == "2" ? 2 : 0;
  if (!*gen) return usageError(io, kDictUsage, "GEN must be 1 or 2");
  if (!directoryFits(args[1], io)) return kExitFailure;
  return kExitOk;
}

}  // namespace qxadm::dict
