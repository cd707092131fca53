// The INI reader on arbitrary bytes read as a file. Every query is run over what was read, and
// the content is written back: a file written by IniFile and read again must write back to the
// same bytes (what the writer produces, the reader takes unchanged).
#include <stdint.h>

#include <string>
#include <vector>

#include "confmig/inifile.h"
#include "fuzz_support.h"
#include "qx/exception.h"

namespace {

void query(IniFile& ini) {
  std::vector<qx::String> sets = ini.ListSets();
  // The subset walks cost time in the number of sets; a few sets show every path.
  constexpr size_t kSetsQueried = 8;
  for (size_t n = 0; n < sets.size() && n < kSetsQueried; ++n) {
    const qx::String& set = sets[n];
    const wchar_t* s = set.getData();
    if (!ini.SetExists(s)) qxfuzz::fuzzFail("a listed set does not exist");
    for (const qx::String& key : ini.ListKeys(s)) {
      if (!ini.KeyExists(s, key.getData())) qxfuzz::fuzzFail("a listed key does not exist");
      qx::String value;
      // A value holding a NUL byte is there, and refused as such.
      QXRESULT found = ini.GetValue(s, key.getData(), value);
      if (found != 0 && found != kIniValueHoldsNul) qxfuzz::fuzzFail("a listed key has no value");
      // A small buffer is refused, never overrun.
      wchar_t small[4];
      QXRESULT r = ini.GetValue(s, key.getData(), small, 4);
      if (r == 0 && (found != 0 || value.getLength() >= 4))
        qxfuzz::fuzzFail("a long value fit 4 characters");
    }
    ini.ListSubsets(s);
    IniFileSetIterator children(ini, s);
    while (children.hasNext()) children.next();
  }
  if (!sets.empty()) {
    IniFileKeyIterator keys(ini, sets.front().getData());
    while (keys.hasNext()) keys.next();
    try {
      keys.next();
      qxfuzz::fuzzFail("next() past the end did not throw");
    } catch (const IniFileException& e) {
      if (e.getCode() != kIniNoMoreNames) qxfuzz::fuzzFail("wrong code past the end");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qxfuzz::Scratch& scratch = qxfuzz::Scratch::get();
  const std::string input = scratch.file("input.ini");
  const std::string first = scratch.file("first.ini");
  const std::string second = scratch.file("second.ini");
  if (!qxfuzz::writeFile(input, std::string_view(reinterpret_cast<const char*>(data), size)))
    return 0;
  try {
    IniFile ini(qxfuzz::wide(input).c_str());
    query(ini);
    if (ini.WriteToFile(qxfuzz::wide(first).c_str()) != 0) return 0;
    IniFile reread(qxfuzz::wide(first).c_str());
    query(reread);
    if (reread.WriteToFile(qxfuzz::wide(second).c_str()) != 0) return 0;
    IniFile again(qxfuzz::wide(second).c_str());
    const std::string third = scratch.file("third.ini");
    if (again.WriteToFile(qxfuzz::wide(third).c_str()) != 0) return 0;
    if (qxfuzz::readFile(second) != qxfuzz::readFile(third))
      qxfuzz::fuzzFail("a written file does not read back to itself");
    // Changes go through the same writer.
    reread.AddKey(L"fuzz", L"key", L"value", true);
    reread.DeleteKey(L"fuzz", L"key");
    if (!reread.ListSets().empty()) reread.DeleteSet(reread.ListSets().front().getData());
  } catch (const qx::Exception&) {
    // Unreadable text or a file that cannot be opened: reported, not a fault.
  }
  return 0;
}
