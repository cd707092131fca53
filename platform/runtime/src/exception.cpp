// The runtime's exception family: narrow descriptions and the text of a result code.
#include "qx/exception.h"

#include <cstdio>
#include <new>

namespace qx {

namespace {

struct KnownResult {
  QXRESULT code;
  const wchar_t* text;
};

constexpr KnownResult kKnownResults[] = {
    {QX_E_FAIL, L"general failure"},
    {QX_E_NOTIMPL, L"not implemented"},
    {QX_E_NOINTERFACE, L"interface not supported"},
    {QX_E_POINTER, L"invalid pointer"},
    {QX_E_OUTOFMEMORY, L"out of memory"},
    {QX_E_INVALIDARG, L"invalid argument"},
    {QX_E_NOTFOUND, L"not found"},
    {QX_E_ACCESSDENIED, L"access denied"},
    {QX_E_CLASSNOTREG, L"class not registered"},
    {QX_E_BUFFERTOOSMALL, L"buffer too small"},
};

// "error 0x80070057 (invalid argument)", or without the text for a code of its own.
String describeResult(QXRESULT code) {
  wchar_t text[64];
  std::swprintf(text, sizeof text / sizeof text[0], L"error 0x%08X", static_cast<unsigned>(code));
  String description(text);
  for (const KnownResult& known : kKnownResults) {
    if (known.code == code) {
      description += L" (";
      description += known.text;
      description += L")";
      break;
    }
  }
  return description;
}

}  // namespace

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
