#include "mdconv/logger.h"

#include <errno.h>
#include <stdio.h>

#include <exception>
#include <string>

#include "qx/exception.h"
#include "qx/number.h"
#include "qx/safeopen.h"
#include "qx/text.h"

namespace {

constexpr int kWriterBufferSize = 2048;

const wchar_t* const kMonthNames[12] = {L"JAN", L"FEB", L"MAR", L"APR", L"MAY", L"JUN",
                                        L"JUL", L"AUG", L"SEP", L"OCT", L"NOV", L"DEC"};

const wchar_t kLineFormat[] = L"{0} | {1}";
const wchar_t kTimestampFormat[] = L"{0}-{1}-{2} {3}:{4}:{5}.{6}";

// "krmdconv: <text>" on standard error, its control characters escaped (a path from the command
// line may hold any).
void tellOnStandardError(const std::string& text) {
  fflush(stdout);
  fprintf(stderr, "krmdconv: %s\n", qx::escapeControls(text).c_str());
}

// Why the log file `path` could not be opened, in words. With O_CREAT a file that is not there
// is made, so "no such file" means a directory on its way is missing: that directory is named.
std::string whyNotOpened(const std::string& path, const qx::io::PathException& e) {
  if (e.error() != ENOENT) return e.reason().toBytes();
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  return "no such directory: " + folder;
}

}  // namespace

// Order matters: the name is torn down first at exit, then the last reference to the logger,
// whose teardown flushes and closes its writers.
qx::Ref<CLogger> CLogger::m_pLogger_file;
qx::String CLogger::m_strLogFilename;

CLogger::CLogger() {
  qx::sync::Guard lock(m_mutex);
  if (!m_pConsoleWriter) m_pConsoleWriter = makeConsoleWriter(true);
}

CLogger::CLogger(qx::String& fileName) {
  if (!m_pFileWriter) {
    try {
      auto stream = qx::adopt(new qx::io::FileOutputStream(fileName, false));
      auto encoder =
          qx::adopt(new qx::io::OutputStreamWriter(stream.get(), nullptr, kWriterBufferSize));
      m_pFileWriter = qx::adopt(new qx::io::PrintWriter(encoder.get(), true));
    } catch (const qx::io::UnsafeLinkException& e) {
      // Said on standard error, since the messages then go to standard output as below.
      tellOnStandardError(e.what());
      m_pFileWriter.reset();
    } catch (const qx::io::PathException& e) {
      // A log file that cannot be opened sends the messages to standard output instead; the
      // change is said on standard error, which the messages never use.
      tellOnStandardError("the log file " + fileName.toBytes() + " cannot be opened (" +
                          whyNotOpened(fileName.toBytes(), e) +
                          "); the messages go to standard output");
      m_pFileWriter.reset();
    } catch (const std::exception& e) {
      tellOnStandardError("the log file " + fileName.toBytes() + " cannot be opened (" + e.what() +
                          "); the messages go to standard output");
      m_pFileWriter.reset();
    } catch (...) {
      tellOnStandardError("the log file cannot be opened; the messages go to standard output");
      m_pFileWriter.reset();
    }
  }
  if (!m_pConsoleWriter) {
    qx::sync::Guard lock(m_mutex);
    if (!m_pConsoleWriter) m_pConsoleWriter = makeConsoleWriter(false);
  }
}

CLogger::~CLogger() {
  for (auto* writer : {&m_pFileWriter, &m_pConsoleWriter}) {
    if (!*writer) continue;
    try {
      (*writer)->flush();
      (*writer)->close();
    } catch (...) {
      // Nothing more can be reported at teardown.
    }
    writer->reset();
  }
}

qx::Ref<qx::io::PrintWriter> CLogger::makeConsoleWriter(bool autoFlush) {
  auto stream = qx::adopt(new qx::io::StdioOutputStream());
  auto encoder =
      qx::adopt(new qx::io::OutputStreamWriter(stream.get(), nullptr, kWriterBufferSize));
  auto buffered = qx::adopt(new qx::io::BufferedWriter(encoder.get(), kWriterBufferSize));
  return qx::adopt(new qx::io::PrintWriter(buffered.get(), autoFlush));
}

QXRESULT CLogger::QueryInterface(const _GUID& iid, void** out) {
  return qx::Object::QueryInterface(iid, out);
}

uint32_t CLogger::AddRef() {
  return qx::Object::AddRef();
}

uint32_t CLogger::Release() {
  return qx::Object::Release();
}

void CLogger::SetLogFilename(const qx::String& name) {
  m_strLogFilename = name;
}

qx::Ref<CLogger> CLogger::getLogfileInstance() {
  if (!m_pLogger_file) {
    if (m_strLogFilename.getLength() > 0)
      m_pLogger_file = qx::adopt(new CLogger(m_strLogFilename));
    else
      m_pLogger_file = qx::adopt(new CLogger());
  }
  return m_pLogger_file;
}

void CLogger::releaseInstance() {
  m_pLogger_file.reset();
}

void CLogger::logError(qx::String text) {
  if (m_pFileWriter) {
    qx::String stamp, line;
    getTimestamp(stamp);
    line.format(qx::String(kLineFormat), {stamp, text});
    qx::sync::Guard lock(m_mutex);
    try {
      m_pFileWriter->println(line);
      return;
    } catch (const std::exception& e) {
      // A log that cannot be written (a full disk) loses nothing more: this message and the ones
      // after it, the outcome of the run among them, go to standard output.
      tellOnStandardError("the log file " + m_strLogFilename.toBytes() + " cannot be written (" +
                          e.what() + "); this message and the ones after it go to standard output");
      m_pFileWriter.reset();
    }
  }
  if (m_pConsoleWriter) {
    qx::sync::Guard lock(m_mutex);
    m_pConsoleWriter->println(text);
  }
}

void CLogger::getTimestamp(qx::String& out) {
  QXTIME now{};
  qx::ResultCheck(QXTimeGetLocal(&now));
  formatTimestamp(now, out);
}

void CLogger::formatTimestamp(const QXTIME& time, qx::String& out) {
  // A month outside 1..12 cannot come from the clock; show its number rather than read past
  // the table.
  qx::String month = (time.wMonth >= 1 && time.wMonth <= 12)
                         ? qx::String(kMonthNames[time.wMonth - 1])
                         : qx::UInteger16(time.wMonth).toString();
  out.format(
      qx::String(kTimestampFormat),
      {qx::UInteger16(time.wDay).toString(), month, qx::UInteger16(time.wYear).toString(),
       qx::UInteger16(time.wHour).toString(), qx::UInteger16(time.wMinute).toString(),
       qx::UInteger16(time.wSecond).toString(), qx::UInteger16(time.wMilliseconds).toString()});
}
