// The file cache of a component object: one TableFile per file path.
#include "qx/metadata/store.h"

namespace qx::metadata {

QXRESULT FileCache::commitAll() {
  QXRESULT first = QX_S_OK;
  for (const Entry& entry : m_files) {
    QXRESULT r = entry.file->commit();
    if (r < 0 && first >= 0) first = r;
  }
  return first;
}

QXRESULT FileCache::open(const std::string& directory, const TableLayout& layout, bool create,
                         std::shared_ptr<TableFile>* out, bool* created) {
  if (created) *created = false;
  for (const Entry& entry : m_files) {
    // By the layout's table and generation, not its address.
    if (entry.layout->table == layout.table && entry.layout->generation == layout.generation &&
        entry.directory == directory) {
      *out = entry.file;
      return QX_S_OK;
    }
  }
  std::shared_ptr<TableFile> file;
  QXRESULT r = TableFile::open(directory, layout, create, &file, created);
  if (r < 0) return r;
  // The file of that path opened for another layout is no longer the cache's.
  for (size_t i = 0; i < m_files.size(); ++i) {
    if (m_files[i].file->path() == file->path()) {
      m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  m_files.push_back({directory, &layout, file});
  *out = std::move(file);
  return QX_S_OK;
}

}  // namespace qx::metadata
