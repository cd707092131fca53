// The JSON reader of `qxadm dict load`: the parser's events build the document directly, each
// value appended where it belongs, so nothing already read is looked at again.
#include "dict_json.h"

#include <istream>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qxadm {
namespace {

using json = nlohmann::ordered_json;

// Up to this many names an object is searched for a repeated name member by member; a larger
// one keeps a hash set of its names.
constexpr size_t kNamesSearchedInPlace = 8;

// Builds the document from the parser's events (nlohmann's SAX interface). Each open array or
// object is a level; a value is appended to the innermost open one, under the name just read
// when that is an object.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(json* root) : m_root(root) {}

  bool null() { return add(json(nullptr)); }
  bool boolean(bool value) { return add(json(value)); }
  bool number_integer(json::number_integer_t value) { return add(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return add(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(json(value)); }
  bool string(json::string_t& value) { return add(json(std::move(value))); }
  bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    Level& level = m_levels.back();
    if (isRepeated(level, name)) {
      m_why = "the name \"" + name +
              "\" is given twice in one object; only one of its values could be read";
      return false;
    }
    m_name = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    m_why = std::string("invalid JSON: ") + error.what();
    return false;
  }

  const std::string& why() const { return m_why; }

 private:
  struct Level {
    json* value;
    std::unique_ptr<std::unordered_set<std::string>> names;  // a large object's names
  };

  static json::object_t::Container& members(json& object) {
    return static_cast<json::object_t::Container&>(object.get_ref<json::object_t&>());
  }

  // Whether the open object has a member of that name; remembers the name.
  static bool isRepeated(Level& level, const std::string& name) {
    auto& known = members(*level.value);
    if (!level.names && known.size() < kNamesSearchedInPlace) {
      for (const auto& member : known)
        if (member.first == name) return true;
      return false;
    }
    if (!level.names) {
      level.names = std::make_unique<std::unordered_set<std::string>>();
      for (const auto& member : known) level.names->insert(member.first);
    }
    return !level.names->insert(name).second;
  }

  // Puts `value` where the document is and gives its place.
  json* place(json&& value) {
    if (m_levels.empty()) {
      *m_root = std::move(value);
      return m_root;
    }
    json& parent = *m_levels.back().value;
    if (parent.is_array()) {
      auto& items = parent.get_ref<json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    // The name was checked against the object's others (key): appended without a look-up.
    auto& known = members(parent);
    known.emplace_back(std::move(m_name), std::move(value));
    return &known.back().second;
  }

  bool add(json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(json::value_t type) {
    if (m_levels.size() >= kMaxJsonDepth) {
      m_why = "arrays and objects are nested more than " + std::to_string(kMaxJsonDepth) +
              " levels deep; a dictionary needs a few";
      return false;
    }
    m_levels.push_back(Level{place(json(type)), nullptr});
    return true;
  }

  bool close() {
    m_levels.pop_back();
    return true;
  }

  json* m_root;
  std::vector<Level> m_levels;
  std::string m_name;  // the name of the object member whose value comes next
  std::string m_why;
};

}  // namespace

bool readDictionaryJson(std::istream& in, json* doc, std::string* why) {
  DocumentBuilder builder(doc);
  if (json::sax_parse(in, &builder)) return true;
  *why = builder.why().empty() ? "invalid JSON" : builder.why();
  return false;
}

}  // namespace qxadm
