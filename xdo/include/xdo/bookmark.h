// xdo::Bookmark: a cursor position over a _Bookmark record: one of the special positions (before
// the first row, after the last row, the current row) or an opaque byte string a data set hands
// out.
//
// Ownership: the object embeds one record and works on the active record: its own, or an outside
// one it was attached to (Bookmark(const _Bookmark*), attach), which is never copied. The record
// owns its heap block (new[]) when it holds more than 16 bytes. Destruction makes the own record
// active again and clears only that, so an attached record (say, one in a value cell) is never
// touched by it; set, copy and clear do change an attached record.
//
// Errors: getInt on a bookmark that is not 4 bytes throws XdoError(XDO_E_BADINDEX);
// getSpecialBmk of a kind other than BMK_BOF, BMK_EOF, BMK_CURRENT throws
// XdoError(XDO_E_BADBOOKMARK). Not thread-safe; the three special bookmarks are constants.
#ifndef XDO_BOOKMARK_H_
#define XDO_BOOKMARK_H_

#include "xdo/types.h"

namespace xdo {

class Bookmark {
 public:
  // BMK_NONE, size 0.
  Bookmark() { initialize(); }
  explicit Bookmark(const _Bookmark* record);
  explicit Bookmark(BOOKMARK_VALUE kind);
  Bookmark(const unsigned char* bytes, unsigned int size);
  // A 4-byte data bookmark holding the integer.
  explicit Bookmark(int value);
  Bookmark(const Bookmark& other);
  Bookmark& operator=(const Bookmark& other);
  virtual ~Bookmark();

  // clear, then store the kind (size stays 0).
  void set(BOOKMARK_VALUE kind);
  // clear, then a data bookmark of those bytes (inline up to 16 bytes, else a heap block). Null
  // bytes or size 0 leave the cleared bookmark (BMK_NONE).
  void set(const unsigned char* bytes, unsigned int size);
  // The 4 bytes of the integer as a data bookmark.
  void set(int value);
  // Special kinds by kind; data bookmarks by their bytes.
  void copy(const Bookmark& other);
  // Frees the heap block; the record becomes all zero with kind BMK_NONE.
  void clear();

  // The bookmark bytes (inline or the heap block).
  const unsigned char* getData() const;
  // The 4 bytes as a signed integer; throws XDO_E_BADINDEX unless size is 4.
  int getInt() const;
  BOOKMARK_VALUE getKind() const { return m_pData->kind; }
  unsigned int getSize() const { return m_pData->size; }

  // Makes `record` active (null: the own record), never copying it.
  void attach(const _Bookmark* record);
  void detach() { m_pData = &m_data; }
  // Makes the own record active: all zero, size 0, kind BMK_NONE.
  void initialize();

  _Bookmark* getRecord() { return m_pData; }
  const _Bookmark* getRecord() const { return m_pData; }

  // The record of m_bof (BMK_BOF), m_eof (BMK_EOF) or m_current (BMK_CURRENT), to hand to a data
  // set as a starting position. Any other kind throws XDO_E_BADBOOKMARK.
  static const _Bookmark* getSpecialBmk(BOOKMARK_VALUE kind);

 private:
  _Bookmark m_data;
  _Bookmark* m_pData;

  static const Bookmark m_bof;
  static const Bookmark m_eof;
  static const Bookmark m_current;
};

// Different kinds differ; the same special kind is equal whatever bytes it carries; two data
// bookmarks are equal when they have the same size and bytes.
bool operator==(const Bookmark& a, const Bookmark& b);
inline bool operator!=(const Bookmark& a, const Bookmark& b) {
  return !(a == b);
}

}  // namespace xdo

#endif  // XDO_BOOKMARK_H_
