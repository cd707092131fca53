/*
 * Keeps an error code and an application code, read and written through m_pData, which points at
 * the object's own data or at an attached outside record.
 */
#include "xdo/xdoerror.h"

namespace xdo {

XdoError::XdoError(int errorCode, int appError) {
  initialize();
  m_data.errorCode = errorCode;
  m_data.appError = appError;
}

XdoError::XdoError(_XdoError* record) {
  initialize();
  attach(record);
}

XdoError::XdoError(const XdoError& other) {
  initialize();
  copy(other);
}

XdoError& XdoError::operator=(const XdoError& other) {
  copy(other);
  return *this;
}

// Copies the numbers, not the pointer, so an attached target stays attached and its outside record
// changes.
void XdoError::copy(const XdoError& other) {
  m_pData->errorCode = other.m_pData->errorCode;
  m_pData->appError = other.m_pData->appError;
}

void XdoError::clear() {
  m_pData->errorCode = 0;
  m_pData->appError = 0;
}

void XdoError::initialize() {
  m_pData = &m_data;
  clear();
}

void XdoError::attach(_XdoError* record) {
  // Null switches back to the object's own data.
  m_pData = record ? record : &m_data;
}

}  // namespace xdo
