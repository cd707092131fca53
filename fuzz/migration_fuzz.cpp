// The migration list processor on arbitrary input. The input holds up to five parts separated by
// the line "--": the migration list, the source INI registry, the target INI registry as it is
// before the run, and the "from" and "to" versions (9 and 10 when absent). The source and target
// are INI files in a scratch directory; the report goes to a log file there.
//
// Checked after each run: the target is still a readable INI file, and no temporary file of its
// writer is left beside it.
#include <stdint.h>

#include <string>
#include <vector>

#include "confmig/inifile.h"
#include "confmig/processor.h"
#include "fuzz_support.h"
#include "qx/exception.h"

namespace {

qx::String versionText(const std::vector<std::string_view>& parts, size_t index,
                       const wchar_t* fallback) {
  if (parts.size() <= index) return qx::String(fallback);
  std::string text(parts[index]);
  return qx::String(text.c_str(), static_cast<int>(text.size()), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qxfuzz::Scratch& scratch = qxfuzz::Scratch::get();
  scratch.clear();
  std::vector<std::string_view> parts =
      qxfuzz::split(std::string_view(reinterpret_cast<const char*>(data), size), "\n--\n");
  const std::string list = scratch.file("list.ini");
  const std::string source = scratch.file("source.ini");
  const std::string target = scratch.file("target.ini");
  const std::string log = scratch.file("report.log");
  qxfuzz::writeFile(list, parts[0]);
  qxfuzz::writeFile(source, parts.size() > 1 ? parts[1] : std::string_view());
  qxfuzz::writeFile(target, parts.size() > 2 ? parts[2] : std::string_view());
  try {
    qx::String from = versionText(parts, 3, L"9");
    qx::String to = versionText(parts, 4, L"10");
    CRegistryProcessor processor{qx::String(qxfuzz::wide(log).c_str())};
    processor.migrateFromINIFile(qx::String(qxfuzz::wide(list).c_str()), from, to,
                                 qx::String(qxfuzz::wide(source).c_str()),
                                 qx::String(qxfuzz::wide(target).c_str()));
  } catch (const qx::Exception&) {
    // Versions that are not text in the default encoding.
  }
  try {
    IniFile check(qxfuzz::wide(target).c_str());
  } catch (const IniFileException&) {
    qxfuzz::fuzzFail("the target cannot be read after a migration");
  } catch (const qx::Exception&) {
  }
  if (DIR* d = opendir(scratch.path().c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(".target.ini.", 0) == 0)
        qxfuzz::fuzzFail("a temporary file of the target's writer was left behind");
    closedir(d);
  }
  return 0;
}
