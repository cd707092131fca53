/*
 * Runs the dictionary reader over a table of small documents and compares what comes back: the
 * built document dumped to text again, or the refusal with its reason. Comparing dumps checks the
 * order of the members along with their values. Two helpers make the inputs that would be long to
 * spell out: brackets nested to a given depth, and an object with enough names to leave the
 * member-by-member search.
 */
#include "dict_json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The document read from `text`, dumped again, or "refused: " and the reason.
std::string read(const std::string& text) {
  std::istringstream in(text);
  nlohmann::ordered_json doc;
  std::string why;
  if (!qxadm::readDictionaryJson(in, &doc, &why)) return "refused: " + why;
  return doc.dump();
}

// nested(2) gives "[[]]", so `depth` is the number of levels open at once; the cases take the
// limit itself and one more, to pin the boundary from both sides.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Twelve names, enough for the object to keep a set of its names, with `last` as the twelfth.
std::string wideObject(const std::string& last) {
  // The reader turns to a set when the ninth name arrives, here n8. A twelfth name of n3 is
  // therefore found among the names copied into the set from the members already stored.
  std::string text = "{";
  for (int i = 0; i < 11; ++i)
    text += "\"n" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  return text + "\"" + last + "\": true}";
}

TEST(DictionaryJson, ReadsOrRefusesWithTheReason) {
  const std::string duplicate =
      "refused: the name \"a\" is given twice in one object; only one "
      "of its values could be read";
  struct Case {
    const char* name;
    std::string text;
    std::string result;
  } cases[] = {
      {"members keep their order", R"({"z": 1, "a": [true, null, -2, 3.5, "t"], "m": {}})",
       R"({"z":1,"a":[true,null,-2,3.5,"t"],"m":{}})"},
      {"a scalar document", "7", "7"},
      {"the same name in different objects", R"([{"a": 1}, {"a": 2}])", R"([{"a":1},{"a":2}])"},
      {"a name given twice", R"({"a": 1, "b": 2, "a": 3})", duplicate},
      {"given twice in a nested object", R"({"t": [{"x": 0}, {"a": 1, "a": 1}]})", duplicate},
      {"given twice in a wide object", wideObject("n3"),
       "refused: the name \"n3\" is given twice in one object; only one of its values could be "
       "read"},
      {"a wide object", wideObject("last"),
       R"({"n0":0,"n1":1,"n2":2,"n3":3,"n4":4,"n5":5,"n6":6,"n7":7,"n8":8,"n9":9,"n10":10,)"
       R"("last":true})"},
      {"nested as deep as allowed", nested(qxadm::kMaxJsonDepth), nested(qxadm::kMaxJsonDepth)},
      {"nested one level deeper", nested(qxadm::kMaxJsonDepth + 1),
       "refused: arrays and objects are nested more than 64 levels deep; a dictionary needs a "
       "few"},
      {"nested a million levels deep", nested(1000000),
       "refused: arrays and objects are nested more than 64 levels deep; a dictionary needs a "
       "few"},
      {"not JSON", R"({"a": })",
       "refused: invalid JSON: [json.exception.parse_error.101] parse error at line 1, column 7: "
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"},
      {"text after the document", "{} x",
       "refused: invalid JSON: [json.exception.parse_error.101] parse error at line 1, column 4: "
       "syntax error while parsing value - invalid literal; last read: '{} x'; expected "
       "end of input"},
  };
  // EXPECT_EQ does not end the test, so a mismatch leaves the later cases running, and the name
  // tells which one differed.
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.result) << c.name;
}

}  // namespace
