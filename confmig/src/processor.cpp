#include "confmig/processor.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <utility>

#include "bytetext.h"
#include "confmig/inifile.h"
#include "confmig/registry.h"
#include "confmig/strings.h"
#include "qx/safeopen.h"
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

qx::String padded(const qx::String& label) {
  qx::String text(label);
  if (text.getLength() < kReportLabelWidth) text.resize(kReportLabelWidth, L' ');
  return text;
}

// Tells on standard error that the source setting `name` (key path, backslash, value name) exists
// but cannot be read, and why.
void tellUnreadableSource(const qx::String& name, QXRESULT status) {
  std::wstring why;
  if (status == QX_E_BUFFERTOOSMALL) {
    why = L"it holds more than " + std::to_wstring(kSourceDataBytes) + L" bytes";
  } else {
    wchar_t code[16];
    swprintf(code, sizeof code / sizeof *code, L"0x%08X", static_cast<uint32_t>(status));
    why = std::wstring(L"the store failed (") + code + L")";
  }
  const std::wstring text =
      L"the source setting " + name.str() + L" cannot be read: " + why + L"; it was not migrated";
  tellStandardError(qx::String(text.c_str()));
}

// Tells on standard error what the reading rules left out of `file`, named `what` ("the
// migration list", "the source", "the target"): everything after a line that ends the reading,
// and the first line longer than the reader's pieces, which it read as several lines.
void tellPartialReading(const wchar_t* what, const IniFile& file) {
  const IniReading reading = file.reading();
  const std::wstring name = std::wstring(what) + L" " + file.getFileName().str();
  if (reading.stopLine != 0) {
    const std::wstring piece = L"whose bytes past the first " +
                               std::to_wstring(kIniLineChunkBytes);
    std::wstring why;
    if (reading.stoppedAtHeader)
      why = reading.stoppedInPiece ? piece + L" open a section header without \"]\""
                                   : L"a section header without \"]\"";
    else
      why = reading.stoppedInPiece ? piece + L" have no \"=\"" : L"a line without \"=\"";
    std::wstring text = name + L" was read only up to line " + std::to_wstring(reading.stopLine) +
                        L", " + why + L": nothing after it was read";
    tellStandardError(qx::String(text.c_str()));
  }
  if (reading.firstSplitLine != 0) {
    std::wstring text = name + L": line " + std::to_wstring(reading.firstSplitLine) +
                        L" is longer than " + std::to_wstring(kIniLineChunkBytes) +
                        L" bytes and was read as several lines of that length";
    tellStandardError(qx::String(text.c_str()));
  }
}

}  // namespace

void CQXMSPrintWriter::newLine() {
  write(L'\n');
  if (m_autoFlush) flush();
}

CRegistryProcessor::CRegistryProcessor(const qx::String& logFileName) {
  try {
    qx::Ref<qx::io::OutputStream> stream;
    if (logFileName.isEmpty() || logFileName == qx::String(kStandardOutputName))
      stream = qx::adopt<qx::io::OutputStream>(new qx::io::StdioOutputStream());
    else
      stream = qx::adopt<qx::io::OutputStream>(new qx::io::FileOutputStream(logFileName, true));
    auto writer = qx::adopt(new ByteKeepingWriter(stream.get(), kWriterBufferChars));
    m_printer = qx::adopt(new CQXMSPrintWriter(writer.get(), true));
  } catch (const qx::io::UnsafeLinkException& e) {
    tellStandardError(e.getDescription());
    giveUpOnTheReport();
  } catch (...) {
    giveUpOnTheReport();
  }
}

CRegistryProcessor::~CRegistryProcessor() {
  try {
    if (m_printer) m_printer->flush();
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
  try {
    migrate(ini, from, to, source, target);
  } catch (const IniFileException& e) {
    m_tally.stopped = true;
    switch (e.getCode()) {
      case kIniCannotOpen:
        m_printer->print(kCannotOpen);
        m_printer->println(e.getDescription());
        break;
      case kIniSetNotFound:
        m_printer->print(kCannotFind);
        m_printer->print(e.getDescription());
        m_printer->println(kSectionNotFound);
        break;
      case kIniNotRegularFile:
        m_printer->print(kCannotOpen);
        m_printer->print(e.getDescription());
        m_printer->println(kNotRegularFile);
        break;
      case kIniUnsafeLink: {
        qx::String reason = e.getDescription() + qx::String(L": ") +
                            qx::String(qx::io::kUnsafeLinkReason);
        tellStandardError(reason);
        m_printer->print(kCannotOpen);
        m_printer->println(reason);
        break;
      }
      default:
        m_printer->print(kIniFileException);
        m_printer->println(static_cast<int>(e.getCode()));
        break;
    }
  } catch (const qx::Exception& e) {
    m_tally.stopped = true;
    m_printer->println(e.getDescription());
  } catch (const std::exception& e) {
    m_tally.stopped = true;
    m_printer->println(e.what());
  }
  tellStandardError(migrationSummary(m_tally));
  return 0;
}

void CRegistryProcessor::migrate(const qx::String& ini, const qx::String& from,
                                 const qx::String& to, const qx::String& source,
                                 const qx::String& target) {
  IniFile list(ini.getData());
  tellPartialReading(L"the migration list", list);
  const bool platformSource = source == qx::String(kPlatformRegistryName);
  const wchar_t* section = platformSource ? kRegistrySection : kIniSection;
  IniFileKeyIterator keys(list, section);

  qx::Ref<Registry> sourceRegistry = qx::adopt(CreateRegistry(source.getData()));
  if (auto* file = dynamic_cast<IniRegistry*>(sourceRegistry.get()))
    tellPartialReading(L"the source", file->iniFile());
  qx::Ref<Registry> targetRegistry =
      qx::adopt(CreateRegistry(target.getData(), IniAccess::kUpdate));
  if (auto* file = dynamic_cast<IniRegistry*>(targetRegistry.get()))
    tellPartialReading(L"the target", file->iniFile());

  qx::String replaceText;
  const bool replace = list.GetValue(section, kReplaceKey, replaceText) == 0 &&
                       replaceText.equalsIgnoreCase(qx::String(kReplaceOn));

  wchar_t root[kRootPrefixChars] = {};
  if (list.GetValue(section, kRootKey, root, kRootPrefixChars) == QX_E_BUFFERTOOSMALL) {
    // Every entry would be composed with this prefix, and none would fit.
    m_printer->print(CCMStrings::STR_ENTRY_TOO_LONG);
    m_printer->println(kRootKey);
    m_tally.stopped = true;
    return;
  }

  m_lastCommit = std::chrono::steady_clock::now();
  try {
    while (keys.hasNext()) {
      qx::String key = keys.next();
      if (key.equalsIgnoreCase(qx::String(kReplaceKey)) ||
          key.equalsIgnoreCase(qx::String(kRootKey)))
        continue;

      // Reported in its turn among the reports of writes still waiting for their commit.
      auto tooLong = [&]() {
        PendingReport report;
        report.name = key;
        m_pending.push_back(std::move(report));
      };

      wchar_t value[kEntryValueChars] = {};
      QXRESULT r = list.GetValue(section, key.getData(), value, kEntryValueChars);
      if (r == QX_E_BUFFERTOOSMALL) {
        tooLong();
        continue;
      }
      if (r < 0) {
        ++m_tally.failed;
        continue;
      }

      wchar_t rhs[kComposedSideChars];
      wchar_t lhs[kComposedSideChars];
      if (!compose(rhs, kComposedSideChars, root, value) ||
          !compose(lhs, kComposedSideChars, platformSource ? root : L"", key.getData()) ||
          substituteFromTo(lhs, kComposedSideChars, from, to) < 0 ||
          substituteFromTo(rhs, kComposedSideChars, from, to) < 0) {
        tooLong();
        continue;
      }

      ENUM_QX_HKEY sourceRoot;
      ENUM_QX_HKEY targetRoot;
      qx::String sourcePath, sourceName, targetPath, targetName;
      ENUM_QX_REG_TYPE targetType;
      parseLHS(qx::String(lhs), sourceRoot, sourcePath, sourceName, from);
      parseRHS(qx::String(rhs), targetRoot, targetPath, targetName, targetType);

      ENUM_QX_REG_TYPE type = targetType;
      uint32_t size = kSourceDataBytes;
      wchar_t data[kSourceDataBytes / sizeof(wchar_t)] = {};
      QXRESULT read = sourceRegistry->getValue(sourceRoot, sourcePath, sourceName, &type, data,
                                               &size);
      // A number setting whose source is not a number is not written; its text is reported.
      const bool notANumber = read == kRegInvalidNumber;
      if (notANumber) {
        type = QX_REG_STRING;
        size = kSourceDataBytes;
        read = sourceRegistry->getValue(sourceRoot, sourcePath, sourceName, &type, data, &size);
      }
      if (read < 0) {
        // Skipped without a report, as a missing setting; one that is there but cannot be read
        // (larger than the buffer, a store failure) counts as failed and is named on standard
        // error.
        if (read == QX_E_NOTFOUND) {
          ++m_tally.sourceMissing;
        } else {
          ++m_tally.failed;
          tellUnreadableSource(sourcePath + qx::String(L"\\") + sourceName, read);
        }
        continue;
      }
      if (type == QX_REG_STRING) {
        size_t room = kSourceDataBytes / sizeof(wchar_t);
        size_t length = wcsnlen(data, room);
        if (length == room) {  // no room left for the terminator
          tooLong();
          continue;
        }
        size = static_cast<uint32_t>((length + 1) * sizeof(wchar_t));
      } else if (type == QX_REG_UINT32) {
        size = sizeof(uint32_t);
      } else if (size > kSourceDataBytes) {
        tooLong();
        continue;
      }

      ENUM_QX_REG_TYPE probeType = targetType;
      uint32_t probeSize = kProbeDataBytes;
      wchar_t probe[kProbeDataBytes / sizeof(wchar_t)];
      QXRESULT found = targetRegistry->getValue(targetRoot, targetPath, targetName, &probeType,
                                                probe, &probeSize);
      // A setting too large for the probe buffer, or not a number, exists all the same.
      bool exists = found >= 0 || found == QX_E_BUFFERTOOSMALL || found == kRegInvalidNumber;
      if (exists && !replace) {
        ++m_tally.targetExists;
        continue;
      }

      // Without REPLACE the write itself makes sure that the setting is still absent: another
      // run may have written it since the look above.
      QXRESULT written =
          notANumber ? kRegInvalidNumber
          : replace  ? targetRegistry->setValue(targetRoot, targetPath, targetName, type, data,
                                                size)
                     : targetRegistry->createValue(targetRoot, targetPath, targetName, type, data,
                                                   size);
      if (written == QX_S_FALSE) {
        ++m_tally.targetExists;
        continue;
      }
      m_pending.push_back(PendingReport{targetPath + targetName, true, written >= 0, type, size,
                                        {data, data + (size + 3) / sizeof(wchar_t)}});
      if (std::chrono::steady_clock::now() - m_lastCommit >= kCommitInterval)
        commitAndReport(*targetRegistry);
    }
  } catch (...) {
    commitAndReport(*targetRegistry);
    throw;
  }
  commitAndReport(*targetRegistry);
}

void CRegistryProcessor::commitAndReport(Registry& target) {
  const bool committed = target.commit() >= 0;
  m_lastCommit = std::chrono::steady_clock::now();
  std::vector<PendingReport> pending;
  pending.swap(m_pending);
  for (const PendingReport& report : pending) {
    if (report.isWrite) {
      const bool created = report.written && committed;
      ++(created ? m_tally.written : m_tally.failed);
      printValue(created ? 1 : 0, report.type, report.name.getData(), report.size,
                 report.data.data());
    } else {
      ++m_tally.failed;
      m_printer->print(CCMStrings::STR_ENTRY_TOO_LONG);
      m_printer->println(report.name);
    }
  }
}

void CRegistryProcessor::printValue(uint16_t created, ENUM_QX_REG_TYPE type, const wchar_t* name,
                                    uint32_t size, const void* data) {
  m_printer->println(created == 1 ? CCMStrings::STR_NEW_ENTRY_CREATED
                                  : CCMStrings::STR_FAIL_TO_CREATE_NEW_ENTRY);
  m_printer->print(padded(CCMStrings::STR_NAME));
  m_printer->println(name);
  m_printer->print(padded(CCMStrings::STR_VALUE));
  const wchar_t* text = static_cast<const wchar_t*>(data);
  size_t chars = size / sizeof(wchar_t);
  switch (type) {
    case QX_REG_STRING:
    case QX_REG_EXPAND_STRING:
      m_printer->println(qx::String(text, static_cast<int>(wcsnlen(text, chars))));
      break;
    case QX_REG_UINT32: {
      int32_t number = 0;
      if (size >= sizeof number) memcpy(&number, data, sizeof number);
      m_printer->println(static_cast<long>(number));
      break;
    }
    case QX_REG_MULTI_STRING:
    case QX_REG_LINK:
      for (size_t i = 0; i < chars; ++i) m_printer->print(text[i]);
      m_printer->println();
      break;
    default:
      // No value is shown for the other types; the line still ends, so that the next report does
      // not run into this one.
      m_printer->println();
      break;
  }
}

qx::String migrationSummary(const MigrationTally& tally) {
  std::wstring text =
      std::to_wstring(tally.written) + L" written, " + std::to_wstring(tally.sourceMissing) +
      L" skipped (source missing), " + std::to_wstring(tally.targetExists) +
      L" skipped (target exists, REPLACE off), " + std::to_wstring(tally.failed) + L" failed";
  if (tally.stopped) text += L"; the migration stopped early (see the report)";
  return qx::String(text.c_str());
}
