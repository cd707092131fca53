// The JSON reader of `qxadm dict load`: a whole document into memory, in time and memory linear in
// its size, refusing what the load must not guess about.
//
//   nlohmann::ordered_json doc;
//   std::string why;
//   if (!qxadm::readDictionaryJson(in, &doc, &why)) fail(why);
//
// Refused, with `why` in words: text that is not JSON ("invalid JSON: " and the parser's words,
// with the byte where it stopped), a name given twice in one object (its values would
// otherwise be dropped without a word), and arrays and objects nested deeper than
// kMaxJsonDepth (no dictionary needs more than a few levels; deeper input only costs memory).
// The object members keep the order of the document. Throws only std::bad_alloc.
#ifndef QX_ADMIN_DICT_JSON_H_
#define QX_ADMIN_DICT_JSON_H_

#include <cstddef>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

namespace qxadm {

// Levels of arrays and objects one inside the other that a document may have.
constexpr size_t kMaxJsonDepth = 64;

bool readDictionaryJson(std::istream& in, nlohmann::ordered_json* doc, std::string* why);

}  // namespace qxadm

#endif  // QX_ADMIN_DICT_JSON_H_
