/*
 * Keeps a position as either a bare kind or a BMK_DATA byte block, in a record that stores short
 * blocks in place and longer ones on the heap. Every operation works through m_pData, which is the
 * object's own record or an attached outside one, so set, copy and clear change an attached record
 * too. The size field alone tells whether data.bytes or data.heap is in use, so it must always
 * match the storage chosen.
 */
#include "xdo/bookmark.h"

#include <cstring>

#include "records.h"
#include "xdo/xdoerror.h"

namespace xdo {

// Constructed in this order at program start, destroyed in the reverse order.
const Bookmark Bookmark::m_bof(BMK_BOF);
const Bookmark Bookmark::m_eof(BMK_EOF);
const Bookmark Bookmark::m_current(BMK_CURRENT);

namespace detail {

void clearBookmarkRecord(_Bookmark* record) {
  // The size has to be read before the memset, as nothing else shows that data.heap holds a block
  // to free.
  if (record->size > kBookmarkInlineSize && record->data.heap) delete[] record->data.heap;
  std::memset(record, 0, sizeof(*record));
  record->kind = BMK_NONE;
}

}  // namespace detail

Bookmark::Bookmark(const _Bookmark* record) {
  // The own record must be valid even when attaching, because the destructor detaches and clears
  // it.
  initialize();
  attach(record);
}

Bookmark::Bookmark(BOOKMARK_VALUE kind) {
  initialize();
  set(kind);
}

Bookmark::Bookmark(const unsigned char* bytes, unsigned int size) {
  initialize();
  set(bytes, size);
}

Bookmark::Bookmark(int value) {
  initialize();
  set(value);
}

Bookmark::Bookmark(const Bookmark& other) {
  initialize();
  copy(other);
}

Bookmark& Bookmark::operator=(const Bookmark& other) {
  copy(other);
  return *this;
}

Bookmark::~Bookmark() {
  detach();
  clear();
}

void Bookmark::initialize() {
  // Overwrites without freeing, so this suits only a record that owns no heap block yet.
  std::memset(&m_data, 0, sizeof(m_data));
  m_data.kind = BMK_NONE;
  m_pData = &m_data;
}

void Bookmark::attach(const _Bookmark* record) {
  m_pData = record ? const_cast<_Bookmark*>(record) : &m_data;
}

void Bookmark::clear() {
  detail::clearBookmarkRecord(m_pData);
}

void Bookmark::set(BOOKMARK_VALUE kind) {
  clear();
  m_pData->kind = kind;
}

void Bookmark::set(const unsigned char* bytes, unsigned int size) {
  if (!bytes || size == 0) {
    clear();
    return;
  }
  // The bytes are taken before the record is cleared: they may be this bookmark's own.
  if (size <= kBookmarkInlineSize) {
    unsigned char inlineBytes[kBookmarkInlineSize];
    std::memcpy(inlineBytes, bytes, size);
    clear();
    std::memcpy(m_pData->data.bytes, inlineBytes, size);
  } else {
    // Allocating before clear means that a failed new leaves the old position in place.
    uint8_t* block = new uint8_t[size];
    std::memcpy(block, bytes, size);
    clear();
    m_pData->data.heap = block;
  }
  m_pData->size = size;
  m_pData->kind = BMK_DATA;
}

void Bookmark::set(int value) {
  unsigned char bytes[sizeof(int32_t)];
  int32_t v = value;
  std::memcpy(bytes, &v, sizeof(v));
  set(bytes, sizeof(bytes));
}

void Bookmark::copy(const Bookmark& other) {
  if (other.m_pData == m_pData) return;
  // A special position is copied by kind alone; bytes its record may carry are dropped and the
  // copy has size 0.
  if (other.m_pData->kind != BMK_DATA)
    set(other.m_pData->kind);
  else
    set(other.getData(), other.m_pData->size);
}

const unsigned char* Bookmark::getData() const {
  return m_pData->size <= kBookmarkInlineSize ? m_pData->data.bytes : m_pData->data.heap;
}

int Bookmark::getInt() const {
  // Exactly four bytes are required, which also guarantees that the data is inline and data.bytes
  // can be read directly.
  if (m_pData->size != sizeof(int32_t)) throw XdoError(XDO_E_BADINDEX);
  int32_t v;
  std::memcpy(&v, m_pData->data.bytes, sizeof(v));
  return v;
}

const _Bookmark* Bookmark::getSpecialBmk(BOOKMARK_VALUE kind) {
  switch (kind) {
    case BMK_BOF:
      return m_bof.m_pData;
    case BMK_EOF:
      return m_eof.m_pData;
    case BMK_CURRENT:
      return m_current.m_pData;
    default:
      throw XdoError(XDO_E_BADBOOKMARK);
  }
}

bool operator==(const Bookmark& a, const Bookmark& b) {
  if (a.getKind() != b.getKind()) return false;
  if (a.getKind() != BMK_DATA) return true;
  if (a.getSize() != b.getSize()) return false;
  return a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0;
}

}  // namespace xdo
