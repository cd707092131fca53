/*
 * Pairs a value with a name that is either stored in the record, narrow or wide, or supplied by a
 * type instance. The object and its m_value are attached and detached together, so that both work
 * on the same outside record or both on their own. A stored name takes precedence when reading;
 * without one, the type instance is asked to write its name into m_dummyName. Asking for a stored
 * name in the other width with convert set replaces it in the record, which ends the life of
 * pointers returned earlier.
 */
#include "xdo/namedvalue.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "qx/exception.h"
#include "qx/text.h"
#include "records.h"

namespace xdo {
namespace {

// The kind selects the array type for delete[], so it must describe the name still stored; with
// any other kind nothing is freed.
void freeName(void* name, uint32_t nameKind) {
  if (nameKind == XDO_NAME_NARROW)
    delete[] static_cast<char*>(name);
  else if (nameKind == XDO_NAME_WIDE)
    delete[] static_cast<wchar_t*>(name);
}

// Counts in characters but copies in bytes, terminator included: a wide name of 3 characters takes
// 4 * sizeof(wchar_t) bytes.
template <typename C>
C* copyName(const C* name) {
  const size_t length = std::char_traits<C>::length(name);
  C* copy = new C[length + 1];
  std::memcpy(copy, name, (length + 1) * sizeof(C));
  return copy;
}

// Whether the record holds a name of its own (narrow or wide), rather than one its column's type
// instance gives.
bool holdsName(const _NamedValue* record) {
  return record->name && (record->nameKind == XDO_NAME_NARROW || record->nameKind == XDO_NAME_WIDE);
}

// Checks the name a type instance wrote into `written`: XDO_E_BADINDEX when it wrote none,
// XDO_E_WRONGTYPE when it wrote one of another kind than `kind`.
void checkWrittenName(const Value& written, XDO_VALUE_TYPE kind) {
  // The count is tested first, so a type instance that wrote nothing is reported as a missing
  // name, not as a wrong type.
  if (written.getCount() == 0) throw XdoError(XDO_E_BADINDEX);
  if (written.getType() != kind) throw XdoError(XDO_E_WRONGTYPE);
}

}  // namespace

namespace detail {

// Empties the record in place: the record itself and the _Value it points to stay allocated, and
// only their contents are released.
void clearNamedValueRecord(_NamedValue* record) {
  if (record->name) freeName(record->name, record->nameKind);
  record->name = nullptr;
  record->nameKind = XDO_NAME_NONE;
  if (ITypeInstance* typeInstance = record->typeInstance) {
    // The field is reset before Release, so the record never holds a reference that has already
    // been given up.
    record->typeInstance = nullptr;
    typeInstance->Release();
  }
  if (record->value) clearValueRecord(record->value);
}

}  // namespace detail

NamedValue::NamedValue() {
  initialize();
}

// Because the delegated constructor has finished by then, the destructor still runs if setName
// throws; the other delegating constructors rely on this too.
NamedValue::NamedValue(const char* name) : NamedValue() {
  setName(name);
}

NamedValue::NamedValue(const wchar_t* name) : NamedValue() {
  setName(name);
}

NamedValue::NamedValue(const char* name, const Value& value) : NamedValue() {
  setName(name);
  m_value.copy(value);
}

NamedValue::NamedValue(const wchar_t* name, const Value& value) : NamedValue() {
  setName(name);
  m_value.copy(value);
}

NamedValue::NamedValue(ITypeInstance* typeInstance) : NamedValue() {
  setTypeInstance(typeInstance);
}

NamedValue::NamedValue(const Value& value, ITypeInstance* typeInstance) : NamedValue() {
  m_value.copy(value);
  setTypeInstance(typeInstance);
}

NamedValue::NamedValue(const NamedValue& other) : NamedValue() {
  copy(other);
}

NamedValue& NamedValue::operator=(const NamedValue& other) {
  copy(other);
  return *this;
}

NamedValue::~NamedValue() {
  detach();  // an attached record is never touched by destruction
  clear();
}

void NamedValue::initialize() {
  std::memset(&m_data, 0, sizeof(m_data));
  // Links the own record to the record embedded in m_value, so a caller given m_data reaches the
  // value as well.
  m_data.value = &m_value.m_data;
  m_pData = &m_data;
  m_value.detach();
}

void NamedValue::attach(_NamedValue* record) {
  if (!record) {
    detach();
    return;
  }
  m_pData = record;
  // If the outside record has no value record, m_value falls back to its own, and values set then
  // do not appear in the outside record.
  m_value.attach(record->value);
}

void NamedValue::detach() {
  m_pData = &m_data;
  m_value.detach();
}

// Leaves nameKind as it was; a stale kind does no harm while the name is null, since holdsName
// tests the pointer first.
void NamedValue::deleteName() {
  if (m_pData->name) freeName(m_pData->name, m_pData->nameKind);
  m_pData->name = nullptr;
}

void NamedValue::storeName(const void* name, uint32_t nameKind) {
  if (m_pData->typeInstance) return;  // the type instance supplies the name
  deleteName();
  // Set even for a null name, which leaves the record without a name: reading it then throws
  // XDO_E_NONAME.
  m_pData->nameKind = nameKind;
  if (!name) return;
  if (nameKind == XDO_NAME_NARROW)
    m_pData->name = copyName(static_cast<const char*>(name));
  else
    m_pData->name = copyName(static_cast<const wchar_t*>(name));
}

void NamedValue::setName(const char* name) {
  storeName(name, XDO_NAME_NARROW);
}

void NamedValue::setName(const wchar_t* name) {
  storeName(name, XDO_NAME_WIDE);
}

void NamedValue::setTypeInstance(ITypeInstance* typeInstance) {
  // The stored name has to go, or it would hide the one from the type instance. With a null
  // argument the object ends up with neither.
  deleteName();
  if (typeInstance) typeInstance->AddRef();  // before the release: it may be the same instance
  ITypeInstance* old = m_pData->typeInstance;
  m_pData->typeInstance = typeInstance;
  if (old) old->Release();
}

void NamedValue::clear() {
  deleteName();
  if (ITypeInstance* typeInstance = m_pData->typeInstance) {
    m_pData->typeInstance = nullptr;
    typeInstance->Release();
  }
  m_pData->nameKind = XDO_NAME_NONE;
  m_pData->name = nullptr;
  m_value.clear();
}

void NamedValue::copy(const NamedValue& other) {
  // Two objects may be attached to one record; clearing it here would destroy the source before it
  // is read.
  if (other.m_pData == m_pData) return;
  clear();
  const _NamedValue* source = other.m_pData;
  if (source->name && source->nameKind == XDO_NAME_NARROW)
    m_pData->name = copyName(static_cast<const char*>(source->name));
  else if (source->name && source->nameKind == XDO_NAME_WIDE)
    m_pData->name = copyName(static_cast<const wchar_t*>(source->name));
  // Must be set before the value is copied: if that copy throws, a later clear needs the kind to
  // free the name.
  m_pData->nameKind = source->nameKind;
  m_value.copy(other.m_value);
  if (source->typeInstance) {
    source->typeInstance->AddRef();
    m_pData->typeInstance = source->typeInstance;
  }
}

void NamedValue::fillDummyNameFromColType() {
  ITypeInstance* typeInstance = m_pData->typeInstance;
  if (!typeInstance) return;
  // Emptied first, so the name is the one this call writes.
  m_dummyName.clear();
  // The outcome is judged by what the call leaves in m_dummyName, which checkWrittenName inspects
  // afterwards.
  typeInstance->GetName(m_dummyName.getRecord());
}

// A stored name is returned from the record and lasts until it is replaced, converted or cleared.
// A name from the type instance lives in m_dummyName and lasts only until the next such lookup on
// this object.
const wchar_t* NamedValue::getWName(bool convert) {
  _NamedValue* record = m_pData;
  if (holdsName(record)) {
    if (record->nameKind == XDO_NAME_WIDE) return static_cast<const wchar_t*>(record->name);
    if (!convert) throw XdoError(XDO_E_TYPEMISMATCH);
    const char* narrow = static_cast<const char*>(record->name);
    const size_t length = std::strlen(narrow);
    // Keeps length + 1 within the int that the conversion takes.
    if (length >= INT_MAX) throw qx::ResultException(QX_E_INVALIDARG);
    // A narrow text never has more characters than bytes.
    wchar_t* wide = new wchar_t[length + 1];
    const QXRESULT written = QXAnsiToUnicode(narrow, wide, static_cast<int>(length + 1));
    if (written < 0) {
      delete[] wide;
      throw qx::ResultException(written);
    }
    wide[written] = 0;
    // The old name is freed only after the conversion has succeeded, so a failure leaves the
    // record unchanged.
    delete[] narrow;
    record->name = wide;
    record->nameKind = XDO_NAME_WIDE;
    return wide;
  }
  if (!record->typeInstance) throw XdoError(XDO_E_NONAME);
  fillDummyNameFromColType();
  // `convert` has no effect on a name from the type instance: one of the other width throws
  // XDO_E_WRONGTYPE.
  checkWrittenName(m_dummyName, XDO_VT_WSTRING);
  return m_dummyName.getWString(0);
}

const char* NamedValue::getAName(bool convert) {
  _NamedValue* record = m_pData;
  if (holdsName(record)) {
    if (record->nameKind == XDO_NAME_NARROW) return static_cast<const char*>(record->name);
    if (!convert) throw XdoError(XDO_E_TYPEMISMATCH);
    const wchar_t* wide = static_cast<const wchar_t*>(record->name);
    const size_t length = std::wcslen(wide);
    // One byte per character fits plain ASCII; a multibyte encoding needs more, so the buffer
    // grows until the text fits (at most 16 bytes per character).
    const size_t maxBytes = length * 16 + 1;
    if (maxBytes >= INT_MAX) throw qx::ResultException(QX_E_INVALIDARG);
    // For 10 characters the tries use 11, 22, 44, 88 and finally 161 bytes, where maxBytes caps
    // the doubling.
    size_t capacity = length + 1;
    for (;;) {
      char* narrow = new char[capacity];
      const QXRESULT written = QXUnicodeToAnsi(wide, narrow, static_cast<int>(capacity));
      if (written >= 0) {
        narrow[written] = 0;
        delete[] wide;
        record->name = narrow;
        record->nameKind = XDO_NAME_NARROW;
        return narrow;
      }
      delete[] narrow;
      // Only a buffer that is too small is worth another try; any other error, or failure at the
      // full size, is thrown with the stored wide name intact.
      if (written != QX_E_BUFFERTOOSMALL || capacity >= maxBytes)
        throw qx::ResultException(written);
      capacity = std::min(capacity * 2, maxBytes);
    }
  }
  if (!record->typeInstance) throw XdoError(XDO_E_NONAME);
  fillDummyNameFromColType();
  checkWrittenName(m_dummyName, XDO_VT_ASTRING);
  return m_dummyName.getAString(0);
}

}  // namespace xdo
