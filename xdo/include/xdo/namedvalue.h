// xdo::NamedValue: a value with a name (a column of a row, a parameter of an open call), over a
// _NamedValue record.
//
// The name is kept in one form, narrow (char) or wide (wchar_t); when none is stored, a type
// instance (xdo::ITypeInstance) may supply it. getWName/getAName return the name in one form,
// converting a stored name of the other form only when asked to (the converted form then
// replaces the stored one; narrow text is in the runtime's default encoding).
//
// Ownership: the object embeds one record and works on the active record: its own, or an outside
// one it was attached to (attach; never copied). A record owns its name characters (new[]), one
// reference on its type instance, and the _Value its `value` points at. getValue() is a value
// always attached to the active record's `value`; changes through it change the record.
// Destruction makes the own record active again and clears only that.
//
// Errors (xdo::XdoError): XDO_E_TYPEMISMATCH for a stored name of the other form without
// conversion, XDO_E_WRONGTYPE when the type instance supplies the other form, XDO_E_BADINDEX when
// it supplies none, XDO_E_NONAME with neither a name nor a type instance. A failing conversion
// throws qx::ResultException. Not thread-safe.
#ifndef XDO_NAMEDVALUE_H_
#define XDO_NAMEDVALUE_H_

#include "xdo/interfaces.h"
#include "xdo/types.h"
#include "xdo/value.h"

namespace xdo {

class NamedValue {
 public:
  // No name, no type instance, empty value.
  NamedValue();
  explicit NamedValue(const char* name);
  explicit NamedValue(const wchar_t* name);
  NamedValue(const char* name, const Value& value);
  NamedValue(const wchar_t* name, const Value& value);
  explicit NamedValue(ITypeInstance* typeInstance);
  NamedValue(const Value& value, ITypeInstance* typeInstance);
  NamedValue(const NamedValue& other);
  // clear, then copy.
  NamedValue& operator=(const NamedValue& other);
  virtual ~NamedValue();

  // Stores a copy of the name in that form; does nothing while a type instance is set.
  void setName(const char* name);
  void setName(const wchar_t* name);
  // Frees the stored name and replaces the type instance (one reference taken; null allowed).
  void setTypeInstance(ITypeInstance* typeInstance);
  ITypeInstance* getTypeInstance() const { return m_pData->typeInstance; }
  uint32_t getNameKind() const { return m_pData->nameKind; }

  // The name as wide / narrow characters. The pointer stays valid until the name changes (or,
  // for a name from the type instance, until the next call).
  const wchar_t* getWName(bool convert);
  const char* getAName(bool convert);
  // getWName(false).
  const wchar_t* getName() { return getWName(false); }
  // Lets the type instance write the name into m_dummyName (emptied first).
  void fillDummyNameFromColType();

  // Copies name (same form), value (deeply) and type instance (one more reference); the target
  // is cleared first.
  void copy(const NamedValue& other);
  // Drops name and type instance and empties the value (the record keeps its `value` pointer).
  void clear();
  // Frees the stored name; the name kind is left as it was.
  void deleteName();
  // Makes `record` active and attaches getValue() to its `value` (its own value record when that
  // is null); detach makes the own record active again.
  void attach(_NamedValue* record);
  void detach();
  // Makes the own record active and empty.
  void initialize();

  Value& getValue() { return m_value; }
  const Value& getValue() const { return m_value; }
  _NamedValue* getRecord() { return m_pData; }
  const _NamedValue* getRecord() const { return m_pData; }

 private:
  void storeName(const void* name, uint32_t nameKind);

  _NamedValue m_data;
  _NamedValue* m_pData;
  Value m_value;
  Value m_dummyName;
};

}  // namespace xdo

#endif  // XDO_NAMEDVALUE_H_
