// The lines on standard error.
#include "tell.h"

#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include <string>

#include "bytetext.h"
#include "confmig/inifile.h"
#include "confmig/processor.h"
#include "qx/exception.h"
#include "qx/safeopen.h"

namespace {

const char* const kProgramPrefix = "confmig: ";

// Lets the functions below join their pieces as std::wstring. The text passes as a C string, so it
// would end at a first zero character.
void tell(const std::wstring& text) {
  tellStandardError(qx::String(text.c_str()));
}

}  // namespace

void tellStandardError(const qx::String& text) {
  try {
    // The whole line is built before any of it is written, so running out of memory loses the line
    // instead of leaving half of it.
    std::string bytes = kProgramPrefix + encodeKeepingBytes(text.str(), true) + "\n";
    fputs(bytes.c_str(), stderr);
    fflush(stderr);
  } catch (...) {
    // Out of memory: the line is lost, the run goes on.
  }
}

// The four conditions are tested independently, so one file can give several lines, and a file
// read in full gives none.
void tellPartialReading(const wchar_t* what, const IniFile& file) {
  const IniReading reading = file.reading();
  const std::wstring name = std::wstring(what) + L" " + file.getFileName().str();
  if (reading.crOnly)
    tell(name + L": its lines end in a carriage return alone, which this reader does not take as "
                L"line breaks: it was read as one line, and is not written into");
  // Zero means the reading was never stopped.
  if (reading.stopLine != 0) {
    const std::wstring piece = L"whose bytes past the first " +
                               std::to_wstring(kIniLineChunkBytes);
    std::wstring why;
    if (reading.stoppedAtHeader)
      why = reading.stoppedInPiece ? piece + L" open a section header without \"]\""
                                   : L"a section header without \"]\"";
    else
      why = reading.stoppedInPiece ? piece + L" have no \"=\"" : L"a line without \"=\"";
    tell(name + L" was read only up to line " + std::to_wstring(reading.stopLine) + L", " + why +
         L": nothing after it was read");
  }
  if (reading.firstSplitLine != 0)
    tell(name + L": line " + std::to_wstring(reading.firstSplitLine) + L" is longer than " +
         std::to_wstring(kIniLineChunkBytes) +
         L" bytes and was read as several lines of that length");
  if (reading.nulLines != 0) {
    std::wstring lines = reading.nulLines == 1
                             ? L"line " + std::to_wstring(reading.firstNulLine) + L" holds"
                             : std::to_wstring(reading.nulLines) + L" lines, the first line " +
                                   std::to_wstring(reading.firstNulLine) + L", hold";
    tell(name + L": " + lines + L" a NUL byte in a section name, key or value: a section or key "
                                L"holding one is not read, a value holding one not used");
  }
}

// Writes nothing for any other code, or when a file that cannot be opened comes without a reason.
void tellCannotOpen(const IniFileException& e) {
  if (e.getCode() == kIniCannotOpen && !e.getReason().isEmpty())
    tell(e.getDescription().str() + L": " + e.getReason().str());
  if (e.getCode() == kIniUnsafeLink || e.getCode() == kIniUnsafeFile)
    tellStandardError(unsafeDescription(e));
}

qx::String unsafeDescription(const IniFileException& e) {
  // Every code but kIniUnsafeLink gets the unsafe file's reason, so callers check the code first,
  // as tellCannotOpen does.
  const wchar_t* reason =
      e.getCode() == kIniUnsafeLink ? qx::io::kUnsafeLinkReason : qx::io::kUnsafeFileReason;
  return e.getDescription() + qx::String(L": ") + qx::String(reason);
}

void tellUnreadableSource(const qx::String& name, QXRESULT status, const std::wstring& reason) {
  std::wstring why;
  // The two statuses with an exact explanation come before the registry's reason, and the bare
  // result code is the last resort.
  if (status == QX_E_BUFFERTOOSMALL) {
    why = L"it holds more than " + std::to_wstring(kSourceDataBytes) + L" bytes";
  } else if (status == kIniValueHoldsNul) {
    why = L"it holds a NUL byte";
  } else if (!reason.empty()) {
    why = reason;
  } else {
    const char* words = qx::resultWords(status);
    wchar_t code[96];
    // The size is counted in wide characters, not bytes. The cast makes a negative status print as
    // eight hexadecimal digits, -1 as 0xFFFFFFFF.
    swprintf(code, sizeof code / sizeof *code, L"%s (0x%08X)", words ? words : "the store failed",
             static_cast<uint32_t>(status));
    why = code;
  }
  tell(L"the source setting " + name.str() + L" cannot be read: " + why + L"; it was not migrated");
}

void tellNotWritten(const qx::String& name, const std::wstring& why) {
  tell(L"the target setting " + name.str() + L" was not written: " + why);
}

void tellConflict(const qx::String& first, const qx::String& second, const qx::String& name,
                  const qx::String& kept) {
  // If the first entry's value is kept, the second did not replace it; otherwise the later write
  // won.
  tell(L"the entries " + first.str() + L" and " + second.str() +
       L" both name the target setting " + name.str() + L": it keeps the value of " + kept.str() +
       (kept == first ? L" (REPLACE off)" : L", written last"));
}
