// The component's objects: the manager, its openers, data sets, rows and streams. Each is a
// reference-counted implementation of the xdo interfaces; every operation catches everything
// and returns a result code.
#ifndef QX_METADATA_OBJECTS_H_
#define QX_METADATA_OBJECTS_H_

#include <atomic>
#include <memory>
#include <string>

#include "qx/exception.h"
#include "qx/metadata/component.h"
#include "qx/metadata/layout.h"
#include "qx/metadata/store.h"
#include "records.h"
#include "xdo/interfaces.h"

namespace qx::metadata {

// What the objects of one component object share: one open file per table file.
struct Session {
  FileCache files;
  // Rows of items that are gone, kept for the next rows read or made: their cells and texts are
  // used again instead of being allocated for every row.
  std::vector<Row> spareRows;
  Row takeRow() {
    if (spareRows.empty()) return Row{};
    Row row = std::move(spareRows.back());
    spareRows.pop_back();
    return row;
  }
  void giveBack(Row& row) noexcept {
    constexpr size_t kKept = 8;
    if (spareRows.size() >= kKept) return;
    try {
      spareRows.push_back(std::move(row));
    } catch (...) {  // the row is simply freed
    }
  }
};

// The counter shared by the objects below; the object deletes itself at zero.
class RefCount {
 public:
  virtual ~RefCount() = default;
  uint32_t addRef() { return ++m_refs; }
  uint32_t release() {
    uint32_t n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<uint32_t> m_refs{1};
};

#define QX_METADATA_REFCOUNT    \
  uint32_t AddRef() override {  \
    return addRef();            \
  }                             \
  uint32_t Release() override { \
    return release();           \
  }

class DataSet final : public xdo::IDataSet, public xdo::IPropertySet, public RefCount {
 public:
  // Takes a use of `file` for its lifetime. filterColumn >= 0: only rows whose column holds
  // filterValue (a child data set), and NewItem presets that column.
  DataSet(std::shared_ptr<Session> session, std::string directory, std::shared_ptr<TableFile> file,
          int filterColumn, int64_t filterValue);
  ~DataSet() override;

  QXRESULT QueryInterface(const _GUID& iid, void** out) override;
  QX_METADATA_REFCOUNT

  QXRESULT GetCount(_Value* result) override;
  QXRESULT GetPosition(_Value*) override { return QX_E_NOTIMPL; }
  QXRESULT Seek(const _Bookmark*) override { return QX_E_NOTIMPL; }
  QXRESULT GetItem(const _Bookmark*, const _GUID&, _Value*) override { return QX_E_NOTIMPL; }
  QXRESULT DeleteItem(const _Bookmark*) override { return QX_E_NOTIMPL; }
  QXRESULT Fetch(const _Bookmark* position, int32_t direction, int32_t skip, uint32_t count,
                 const _GUID& iid, _Value* result) override;
  QXRESULT GetColumns(_Value*) override { return QX_E_NOTIMPL; }
  QXRESULT Refresh() override { return QX_E_NOTIMPL; }
  QXRESULT NewItem(uint32_t flags, const _GUID& iid, _Value* result) override;

  QXRESULT GetProperty(const _Value* id, _Value* result, uint32_t flags) override;
  QXRESULT SetProperty(const _Value* id, const _Value* value, uint32_t flags) override;

  const std::shared_ptr<Session>& session() const { return m_session; }
  const std::string& directory() const { return m_directory; }
  TableFile& file() { return *m_file; }

 private:
  std::shared_ptr<Session> m_session;
  std::string m_directory;
  std::shared_ptr<TableFile> m_file;
  int m_filterColumn;
  int64_t m_filterValue;
  RowCursor m_cursor;     // after the last fetched row
  bool m_atEnd = false;  // fetched past the last row, or positioned at BMK_EOF
};

class DataItem final : public xdo::IDataItem, public RefCount {
 public:
  DataItem(DataSet* set, Row row, bool stored);
  ~DataItem() override;

  QXRESULT QueryInterface(const _GUID& iid, void** out) override;
  QX_METADATA_REFCOUNT

  QXRESULT GetDataSet(const _GUID&, _Value*) override { return QX_E_NOTIMPL; }
  QXRESULT OpenChild(const _Value* name, const _GUID& iid, _Value* result, uint32_t flags) override;
  QXRESULT Insert(_Value* error) override;
  QXRESULT Update(_Value*) override { return QX_E_NOTIMPL; }
  QXRESULT Delete(_Value*) override { return QX_E_NOTIMPL; }
  QXRESULT GetBookmark(_Value*) override { return QX_E_NOTIMPL; }
  QXRESULT GetValues(_Value* result) override;
  QXRESULT SetValues(const _Value* values) override;

 private:
  DataSet* m_set;  // one reference held
  Row m_row;
  bool m_stored;
};

// The bytes of a stream column: Write appends, Read reads from the read position.
class MemoryStream final : public xdo::IStream, public RefCount {
 public:
  explicit MemoryStream(std::string bytes) : m_bytes(std::move(bytes)) {}

  QXRESULT QueryInterface(const _GUID& iid, void** out) override;
  QX_METADATA_REFCOUNT

  QXRESULT Write(const void* bytes, uint32_t length) override;
  QXRESULT Read(void* buffer, uint32_t size, uint32_t* read) override;
  QXRESULT GetSize(uint32_t* size) override;
  QXRESULT Rewind() override;
  QXRESULT Reset() override;

 private:
  std::string m_bytes;
  size_t m_readPos = 0;
};

class Opener final : public xdo::IOpenDataSet, public RefCount {
 public:
  explicit Opener(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

  QXRESULT QueryInterface(const _GUID& iid, void** out) override;
  QX_METADATA_REFCOUNT

  QXRESULT GetParameters(_Value*) override { return QX_E_NOTIMPL; }
  QXRESULT Open(const _Value* parameters, uint32_t flags, const _GUID& iid,
                _Value* result) override;

 private:
  std::shared_ptr<Session> m_session;
};

class Manager final : public IMetaDataMgr, public RefCount {
 public:
  Manager() : m_session(std::make_shared<Session>()) {}

  QXRESULT QueryInterface(const _GUID& iid, void** out) override;
  QX_METADATA_REFCOUNT

  QXRESULT GetOpenDataSet(xdo::IOpenDataSet** opener) override;

 private:
  std::shared_ptr<Session> m_session;
};

// Enters the dictionary's own tables and their columns into a new X$File and X$Field.
QXRESULT addSystemRows(TableFile& files, TableFile& fields);

// Runs `body`, turning whatever it throws into a result code.
template <typename F>
QXRESULT guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const RecordError& e) {
    return e.status;
  } catch (...) {
    return qx::resultOfException();
  }
}

}  // namespace qx::metadata

#endif  // QX_METADATA_OBJECTS_H_
