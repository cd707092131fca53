// qxadm dict diff: the generation-1 and generation-2 dictionaries of a directory side by side,
// compared by name as krmdconv -V compares (mdconv/compare.h). One line per difference, in words;
// exit status 0 when they hold the same, 1 when they differ, 2 when it cannot be told.
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "commands.h"
#include "mdconv/compare.h"

namespace qxadm {
namespace {

using json = nlohmann::ordered_json;

json differencesJson(const std::string& dir, const mdconv::DictionaryComparison& result) {
  json list = json::array();
  for (const mdconv::Difference& d : result.differences) {
    json entry = {{"object", d.object}};
    if (d.onlyIn != 0) {
      entry["onlyIn"] = d.onlyIn;
    } else {
      entry["fact"] = d.fact;
      // A password, or a text too long for a line, is only said to differ.
      if (!d.first.empty() || !d.second.empty()) {
        entry["generation1"] = d.first;
        entry["generation2"] = d.second;
      }
    }
    entry["text"] = d.text;
    list.push_back(std::move(entry));
  }
  return {{"directory", dir}, {"same", result.differences.empty()}, {"differences", list}};
}

}  // namespace

int RunDictDiff(const Args& args, Io& io) {
  bool asJson = false;
  const Args rest = withoutFlag(args, "--json", &asJson);
  if (rest.size() != 1) return usageError(io, "dict", "dict diff needs DIR [--json]");
  const std::string& dir = rest[0];
  mdconv::DictionaryComparison result;
  if (mdconv::compareGenerations(dir, &result) != 0) {
    failure(io, dir + ": cannot tell whether the two generations hold the same: " + result.failure);
    return kExitUsage;
  }
  if (asJson) {
    io.out << differencesJson(dir, result).dump(2, ' ', false, json::error_handler_t::replace)
           << "\n";
  } else if (result.differences.empty()) {
    io.out << "The generation-1 and generation-2 dictionaries in " << dir << " hold the same.\n";
  } else {
    for (const mdconv::Difference& d : result.differences) io.out << d.text << "\n";
  }
  return result.differences.empty() ? kExitOk : kExitFailure;
}

}  // namespace qxadm
