// The runtime's exception family: narrow descriptions and the text of a result code.
#include "qx/exception.h"

#include <cstdio>
#include <new>

namespace qx {

namespace {

struct KnownResult {
  QXRESULT code;
  const char* words;
};

constexpr KnownResult kKnownResults[] = {
    {QX_E_FAIL, "general failure"},
    {QX_E_NOTIMPL, "not implemented"},
    {QX_E_NOINTERFACE, "interface not supported"},
    {QX_E_POINTER, "invalid pointer"},
    {QX_E_OUTOFMEMORY, "out of memory"},
    {QX_E_INVALIDARG, "invalid argument"},
    {QX_E_NOTFOUND, "not found"},
    {QX_E_ACCESSDENIED, "permission denied"},
    {QX_E_CLASSNOTREG, "class not registered"},
    {QX_E_BUFFERTOOSMALL, "buffer too small"},
    {QX_E_UNTRUSTED, "not trusted: owned or writable by another user"},
    {QX_E_DISKFULL, "no space or no inodes left on the file system"},
    {QX_E_READONLYFS, "read-only file system"},
    {QX_E_DAMAGED, "damaged"},
};

// "error 0x80070057 (invalid argument)", or without the words for a code of another component.
String describeResult(QXRESULT code) {
  char text[160];
  const char* words = resultWords(code);
  if (words)
    std::snprintf(text, sizeof text, "error 0x%08X (%s)", static_cast<unsigned>(code), words);
  else
    std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(code));
  return String(text, -1, nullptr);
}

}  // namespace

const char* resultWords(QXRESULT code) noexcept {
  for (const KnownResult& known : kKnownResults)
    if (known.code == code) return known.words;
  return nullptr;
}

QXRESULT resultOfException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return QX_E_OUTOFMEMORY;
  } catch (const Exception& e) {
    return e.getResult() < 0 ? e.getResult() : QX_E_FAIL;
  } catch (...) {
    return QX_E_FAIL;
  }
}

const char* Exception::what() const noexcept {
  try {
    return m_description.getBytes();
  } catch (...) {
    // The description cannot be shown in the default encoding; fall back to its ASCII form.
  }
  try {
    return m_description.getBytes("ASCII//TRANSLIT");
  } catch (...) {
  }
  return "qx::Exception";
}

ResultException::ResultException(QXRESULT code) : Exception(describeResult(code), code) {}

}  // namespace qx
