// The command-line parser with the option tables of both utilities. The input is the argument
// list, arguments separated by zero bytes; the first byte chooses the table (even: krmdconv's,
// odd: confmig's). Every question the two run sequences ask of the parser is asked.
#include <stdint.h>

#include <string>
#include <vector>

#include "confmig/args.h"
#include "fuzz_support.h"
#include "qx/cmdline.h"
#include "qx/exception.h"

namespace {

// krmdconv's options, in its declaration order: each takes one value and has no default.
const wchar_t* const kKrmdconvOptions[] = {L"o", L"d", L"t", L"n",   L"s", L"u",
                                           L"p", L"i", L"c", L"DDF", L"V", L"l"};

void askLikeKrmdconv(const CQXCmdLineParser& parser) {
  for (const wchar_t* name : kKrmdconvOptions) {
    if (!parser.isPresent(name)) continue;
    try {
      parser.getValueString(name, 0);
    } catch (const qx::Exception&) {
    }
  }
  try {
    parser.getValueLong(L"o", 0);
  } catch (const qx::Exception&) {
  }
  parser.isPresent(L"print");
  parser.isPresent(L"DDF");
}

void askLikeConfmig(const CConfMigArgs& args) {
  args.validArguments();
  args.helpOptionPresents();
  args.iniOptionPresents();
  args.fromOptionPresents();
  args.toOptionPresents();
  // The getters never throw and never give an empty value where a default exists.
  args.getLogFileName();
  args.getINIFileName();
  args.migrateSettingsFrom();
  args.migrateSettingsTo();
  args.getSourceRegistry();
  args.getTargetRegistry();
}

void walkElements(const CQXCmdLineParser& parser) {
  for (int i = 0; i < parser.getElementCount(); ++i) {
    const CQXCmdLineElement& e = parser.getElement(i);
    for (int v = 0; v < e.getValueCount(); ++v) e.getValue(v);
  }
  for (int i = 0; i < parser.getArgumentCount(); ++i) parser.getArgument(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool confmig = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> words = {confmig ? "confmig" : "krmdconv"};
  if (!rest.empty())
    for (std::string_view w : qxfuzz::split(rest, std::string_view("\0", 1))) words.emplace_back(w);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  try {
    if (confmig) {
      CConfMigArgs args;
      args.parse(argc, argv.data());
      askLikeConfmig(args);
      walkElements(args);
    } else {
      CQXCmdLineParser parser;
      parser.setIgnoreCase(true);
      for (const wchar_t* name : kKrmdconvOptions) parser.defineOption(name, 1, nullptr);
      parser.parse(argc, argv.data());
      askLikeKrmdconv(parser);
      walkElements(parser);
    }
  } catch (const qx::Exception&) {
    // An argument that is not text in the default encoding.
  }
  return 0;
}
