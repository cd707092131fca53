// The migration: the list read, both registries opened, each entry carried from source to target.
#include "confmig/processor.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "bytetext.h"
#include "confmig/inifile.h"
#include "confmig/registry.h"
#include "confmig/strings.h"
#include "qx/safeopen.h"
#include "reportstream.h"
#include "tell.h"

namespace {

// Characters the report writer keeps before it encodes them.
const int kWriterBufferChars = 2048;

const wchar_t* const kStandardOutputName = L"&";
const wchar_t* const kPlatformRegistryName = L"QX_REGISTRY";
const wchar_t* const kRegistrySection = L"Registry Migration";
const wchar_t* const kIniSection = L"INI Migration";
const wchar_t* const kReplaceKey = L"REPLACE";
const wchar_t* const kRootKey = L"ROOT";
const wchar_t* const kReplaceOn = L"YES";

const wchar_t* const kCannotOpen = L"Cannot open ini file ";
const wchar_t* const kCannotFind = L"Cannot find ";
const wchar_t* const kSectionNotFound = L" section in ini file";
const wchar_t* const kIniFileException = L"IniFileException: ";
const wchar_t* const kNotRegularFile = L": not a regular file";

// Puts `prefix` and `text` into `buffer` of `count` wide characters, zero-filled. False, with
// the buffer empty, when they do not fit.
bool compose(wchar_t* buffer, size_t count, const wchar_t* prefix, const wchar_t* text) {
  wmemset(buffer, L'\0', count);
  std::wstring composed = std::wstring(prefix) + text;
  if (composed.size() + 1 > count) return false;
  wmemcpy(buffer, composed.data(), composed.size());
  return true;
}

// Tells standard output that the report cannot be written, and ends the processor's making.
[[noreturn]] void giveUpOnTheReport() {
  std::string text = CCMStrings::STR_UNABLE_TO_CREATE_OUTPUT_STREAM.toBytes(nullptr);
  fprintf(stdout, "%s\n", text.c_str());
  fflush(stdout);
  throw OutputStreamUnavailable();
}

qx::String settingName(const qx::String& keyPath, const qx::String& valueName) {
  return keyPath + qx::String(L"\\") + valueName;
}

}  // namespace

// What one migrateFromINIFile works with.
struct CRegistryProcessor::Run {
  IniFile* list = nullptr;
  const wchar_t* section = nullptr;
  bool platformSource = false;
  bool replace = false;
  wchar_t root[kRootPrefixChars] = {};
  qx::String from, to;
  Registry* source = nullptr;
  Registry* target = nullptr;
  // The entry that wrote each target setting in this run, by the target's identity of it.
  std::unordered_map<std::wstring, qx::String> writers;
};

void CQXMSPrintWriter::newLine() {
  write(L'\n');
  if (m_autoFlush) flush();
}

CRegistryProcessor::CRegistryProcessor(const qx::String& logFileName) {
  try {
    if (logFileName.isEmpty() || logFileName == qx::String(kStandardOutputName))
      m_stream = qx::adopt(new ReportStream());
    else
      m_stream = qx::adopt(new ReportStream(logFileName.toBytes(nullptr)));
    auto writer = qx::adopt(new ByteKeepingWriter(m_stream.get(), kWriterBufferChars));
    m_printer = qx::adopt(new CQXMSPrintWriter(writer.get(), true));
  } catch (const qx::io::PathException& e) {
    tellStandardError(e.getDescription() + qx::String(L": ") + e.reason());
    giveUpOnTheReport();
  } catch (const qx::Exception& e) {
    tellStandardError(e.getDescription());
    giveUpOnTheReport();
  } catch (...) {
    giveUpOnTheReport();
  }
}

CRegistryProcessor::~CRegistryProcessor() {
  try {
    if (m_printer && !m_reportBroken) m_printer->flush();
  } catch (...) {
    // The report's destination failed; nothing is left to tell it to.
  }
}

qx::Ref<CQXMSPrintWriter> CRegistryProcessor::getPrinter() {
  return m_printer;
}

int CRegistryProcessor::migrateFromINIFile(const qx::String& ini, const qx::String& from,
                                           const qx::String& to, const qx::String& source,
                                           const qx::String& target) {
  m_tally = MigrationTally{};
  m_sourceMissing.clear();
  m_targetExists.clear();
  std::wstring report;
  try {
    migrate(ini, from, to, source, target);
  } catch (const IniFileException& e) {
    m_tally.stopped = true;
    tellCannotOpen(e);
    switch (e.getCode()) {
      case kIniCannotOpen:
        report = kCannotOpen + e.getDescription().str();
        break;
      case kIniSetNotFound:
        report = kCannotFind + e.getDescription().str() + kSectionNotFound;
        break;
      case kIniNotRegularFile:
        report = kCannotOpen + e.getDescription().str() + kNotRegularFile;
        break;
      case kIniUnsafeLink:
      case kIniUnsafeFile:
        report = kCannotOpen + unsafeDescription(e).str();
        break;
      default:
        report = kIniFileException + std::to_wstring(e.getCode());
        break;
    }
  } catch (const qx::Exception& e) {
    m_tally.stopped = true;
    report = e.getDescription().str();
  } catch (const std::exception& e) {
    m_tally.stopped = true;
    report = decodeKeepingBytes(e.what()).str();
  }
  if (!report.empty()) print(report + L"\n");
  tellBrokenReport();
  tellSkipped();
  tellStandardError(migrationSummary(m_tally));
  return 0;
}

void CRegistryProcessor::migrate(const qx::String& ini, const qx::String& from,
                                 const qx::String& to, const qx::String& source,
                                 const qx::String& target) {
  IniFile list(ini.getData());
  tellPartialReading(L"the migration list", list);
  Run run;
  run.list = &list;
  run.platformSource = source == qx::String(kPlatformRegistryName);
  run.section = run.platformSource ? kRegistrySection : kIniSection;
  run.from = from;
  run.to = to;
  IniFileKeyIterator keys(list, run.section);

  qx::Ref<Registry> sourceRegistry = qx::adopt(CreateRegistry(source.getData()));
  if (auto* file = dynamic_cast<IniRegistry*>(sourceRegistry.get()))
    tellPartialReading(L"the source", file->iniFile());
  qx::Ref<Registry> targetRegistry =
      qx::adopt(CreateRegistry(target.getData(), IniAccess::kUpdate));
  if (auto* file = dynamic_cast<IniRegistry*>(targetRegistry.get()))
    tellPartialReading(L"the target", file->iniFile());
  run.source = sourceRegistry.get();
  run.target = targetRegistry.get();

  qx::String replaceText;
  run.replace = list.GetValue(run.section, kReplaceKey, replaceText) == 0 &&
                replaceText.equalsIgnoreCase(qx::String(kReplaceOn));

  if (list.GetValue(run.section, kRootKey, run.root, kRootPrefixChars) == QX_E_BUFFERTOOSMALL) {
    // Every entry would be composed with this prefix, and none would fit.
    print(CCMStrings::STR_ENTRY_TOO_LONG.str() + kRootKey + L"\n");
    m_tally.stopped = true;
    return;
  }

  m_lastCommit = std::chrono::steady_clock::now();
  m_commitTook = {};
  try {
    while (keys.hasNext() && !m_reportBroken) {
      migrateEntry(run, keys.next());
      if (commitDue() && !commitAndReport(*run.target)) break;
    }
  } catch (...) {
    commitAndReport(*run.target);
    throw;
  }
  commitAndReport(*run.target);
  if (m_reportBroken) m_tally.stopped = true;
}

void CRegistryProcessor::migrateEntry(Run& run, const qx::String& key) {
  if (key.equalsIgnoreCase(qx::String(kReplaceKey)) || key.equalsIgnoreCase(qx::String(kRootKey)))
    return;

  // Reported in its turn among the reports of writes still waiting for their commit.
  auto tooLong = [&]() {
    PendingReport report;
    report.kind = PendingReport::kTooLong;
    report.name = key;
    m_pending.push_back(std::move(report));
  };
  // Refused before anything is read: named on standard error, counted as failed.
  auto refuse = [&](const std::wstring& why) {
    ++m_tally.failed;
    tellStandardError(qx::String((L"the entry " + key.str() + L" " + why).c_str()));
  };

  wchar_t value[kEntryValueChars] = {};
  QXRESULT r = run.list->GetValue(run.section, key.getData(), value, kEntryValueChars);
  if (r == QX_E_BUFFERTOOSMALL) return tooLong();
  if (r == kIniValueHoldsNul) return refuse(L"holds a NUL byte in its target side; not migrated");
  if (r < 0) {
    ++m_tally.failed;
    return;
  }

  wchar_t rhs[kComposedSideChars];
  wchar_t lhs[kComposedSideChars];
  if (!compose(rhs, kComposedSideChars, run.root, value) ||
      !compose(lhs, kComposedSideChars, run.platformSource ? run.root : L"", key.getData()) ||
      substituteFromTo(lhs, kComposedSideChars, run.from, run.to) < 0 ||
      substituteFromTo(rhs, kComposedSideChars, run.from, run.to) < 0)
    return tooLong();

  for (const wchar_t* side : {lhs, rhs}) {
    qx::String unknown;
    if (namesUnknownRoot(qx::String(side), unknown))
      return refuse(L"names the root " + unknown.str() +
                    L", which is none of QX_HKEY_CONFIG, QX_HKEY_CONFIG_32 and QX_HKEY_CONFIG_64; "
                    L"not migrated");
  }

  ENUM_QX_HKEY sourceRoot;
  ENUM_QX_HKEY targetRoot;
  qx::String sourcePath, sourceName, targetPath, targetName;
  ENUM_QX_REG_TYPE targetType;
  parseLHS(qx::String(lhs), sourceRoot, sourcePath, sourceName, run.from);
  parseRHS(qx::String(rhs), targetRoot, targetPath, targetName, targetType);
  const qx::String sourceSetting = settingName(sourcePath, sourceName);
  const qx::String targetSetting = settingName(targetPath, targetName);

  ENUM_QX_REG_TYPE type = targetType;
  uint32_t size = kSourceDataBytes;
  wchar_t data[kSourceDataBytes / sizeof(wchar_t)] = {};
  QXRESULT read = run.source->getValue(sourceRoot, sourcePath, sourceName, &type, data, &size);
  // A number setting whose source is not a number is not written; its text is reported.
  const bool notANumber = read == kRegInvalidNumber;
  if (notANumber) {
    type = QX_REG_STRING;
    size = kSourceDataBytes;
    read = run.source->getValue(sourceRoot, sourcePath, sourceName, &type, data, &size);
  }
  if (read < 0) {
    // Skipped without a report, as a missing setting; one that is there but cannot be read
    // (larger than the buffer, a NUL byte, a store failure) counts as failed and is named.
    if (read == QX_E_NOTFOUND) return skipped(&MigrationTally::sourceMissing, key, sourceSetting);
    ++m_tally.failed;
    return tellUnreadableSource(sourceSetting, read, run.source->failureReason());
  }
  if (type == QX_REG_STRING) {
    size_t room = kSourceDataBytes / sizeof(wchar_t);
    size_t length = wcsnlen(data, room);
    if (length == room) return tooLong();  // no room left for the terminator
    size = static_cast<uint32_t>((length + 1) * sizeof(wchar_t));
  } else if (type == QX_REG_UINT32) {
    size = sizeof(uint32_t);
  } else if (size > kSourceDataBytes) {
    return tooLong();
  }

  const std::wstring identity = run.target->settingIdentity(targetRoot, targetPath, targetName);
  auto earlier = run.writers.find(identity);
  ENUM_QX_REG_TYPE probeType = targetType;
  uint32_t probeSize = kProbeDataBytes;
  wchar_t probe[kProbeDataBytes / sizeof(wchar_t)];
  QXRESULT found = run.target->getValue(targetRoot, targetPath, targetName, &probeType, probe,
                                        &probeSize);
  // A setting too large for the probe buffer, not a number, or holding a NUL byte, exists all the
  // same.
  const bool exists = found >= 0 || found == QX_E_BUFFERTOOSMALL || found == kRegInvalidNumber ||
                      found == kIniValueHoldsNul;
  if (exists && !run.replace) {
    if (earlier != run.writers.end())
      tellConflict(earlier->second, key, targetSetting, earlier->second);
    return skipped(&MigrationTally::targetExists, key, targetSetting);
  }

  PendingReport report;
  report.name = targetPath + targetName;
  report.setting = targetSetting;
  report.entry = key;
  report.identity = identity;
  report.type = type;
  report.size = size;
  report.data.assign(data, data + (size + 3) / sizeof(wchar_t));
  if (notANumber) {
    report.kind = PendingReport::kFailed;
    report.reason = L"its source " + sourceSetting.str() + L" holds \"" +
                    qx::String(data, static_cast<int>(wcsnlen(data, kSourceDataBytes / 4))).str() +
                    L"\", which is not a decimal number from -2147483648 to 4294967295";
    m_pending.push_back(std::move(report));
    return;
  }
  // Without REPLACE the write itself makes sure that the setting is still absent: another run
  // may have written it since the look above.
  QXRESULT written =
      run.replace ? run.target->setValue(targetRoot, targetPath, targetName, type, data, size)
                  : run.target->createValue(targetRoot, targetPath, targetName, type, data, size);
  if (written >= 0 && written != QX_S_FALSE) {
    if (earlier != run.writers.end()) tellConflict(earlier->second, key, targetSetting, key);
    run.writers[identity] = key;
  }
  m_pending.push_back(std::move(report));
}
