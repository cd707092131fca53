/*
 * Defines the command line of the tool as one option table and answers questions about what was
 * given. The constructor registers the table with the underlying parser, so parse can tell an
 * option's values from other words. After parse, the getters fetch a value or fall back to its
 * default. They report no faults themselves: invalidArguments compares the parsed elements with
 * the same table, and validArguments only asks whether that list is empty.
 */
#include "confmig/args.h"

#include <algorithm>
#include <vector>

#include "confmig/strings.h"

namespace {

struct OptionDef {
  const wchar_t* name;
  // Values the option must have. 0 marks a plain switch, which may be repeated without a fault.
  int valueCount;
  const wchar_t* defaultValue;
};

const wchar_t* const kLog = L"log";
const wchar_t* const kIni = L"ini";
const wchar_t* const kHelp = L"h";
const wchar_t* const kFrom = L"from";
const wchar_t* const kTo = L"to";
const wchar_t* const kSource = L"source";
const wchar_t* const kTarget = L"target";

const wchar_t* const kStandardOutput = L"&";
const wchar_t* const kDefaultFrom = L"9";
const wchar_t* const kDefaultTo = L"10";
const wchar_t* const kPlatformRegistry = L"QX_REGISTRY";

// Drives both registration and validation. The getters do not read the defaults here but pass them
// to valueOf again, so a changed default has to be changed in both places.
const OptionDef kOptions[] = {
    {kLog, 1, kStandardOutput},      {kIni, 1, kStandardOutput}, {kHelp, 0, nullptr},
    {kFrom, 1, kDefaultFrom},        {kTo, 1, kDefaultTo},       {kSource, 1, kPlatformRegistry},
    {kTarget, 1, kPlatformRegistry},
};

// The pointer leads into kOptions, so "-from" and "-FROM" yield the same one, and invalidArguments
// can compare pointers to find repeats.
const OptionDef* definedOption(const qx::String& name) {
  for (const OptionDef& option : kOptions)
    if (name.equalsIgnoreCase(qx::String(option.name))) return &option;
  return nullptr;
}

}  // namespace

CConfMigArgs::CConfMigArgs() {
  // Has to agree with the case-blind comparison in definedOption, or parsing and validation would
  // disagree about which options are known.
  setIgnoreCase(true);
  setOptions();
}

CConfMigArgs::~CConfMigArgs() = default;

void CConfMigArgs::setOptions() {
  for (const OptionDef& option : kOptions)
    defineOption(option.name, option.valueCount, option.defaultValue);
}

void CConfMigArgs::parse(int argc, char** argv) {
  CQXCmdLineParser::parse(argc, argv);
}

bool CConfMigArgs::validArguments() const {
  return invalidArguments().empty();
}

std::vector<qx::String> CConfMigArgs::invalidArguments() const {
  std::vector<qx::String> faults;
  bool unknownOption = false;
  // An option with a value given twice ("-from 9 -from 11") would take one of them silently.
  std::vector<const OptionDef*> given;
  // Element 0 stands for the program itself.
  for (int i = 1; i < getElementCount(); ++i) {
    const CQXCmdLineElement& element = getElement(i);
    const qx::String written = qx::String(L"-") + element.getName();
    const OptionDef* option = definedOption(element.getName());
    if (!option) {
      unknownOption = true;
      faults.push_back(CCMStrings::STR_UNKNOWN_OPTION + written);
    } else if (element.getValueCount() < option->valueCount) {
      // Such an option is not added to `given`, so "-source s.ini -source" reports the missing
      // value and no repetition.
      faults.push_back(CCMStrings::STR_OPTION_WITHOUT_VALUE + written);
    } else if (option->valueCount > 0) {
      // Reports each occurrence after the first, in the spelling used there: "-from 9 -FROM 11"
      // names -FROM.
      if (std::find(given.begin(), given.end(), option) != given.end())
        faults.push_back(CCMStrings::STR_OPTION_REPEATED + written);
      given.push_back(option);
    }
  }
  // The word after an unknown option is most likely the value meant for it ("-tagret out.ini"):
  // the option alone is named then. Otherwise every stray word is.
  for (int i = 0; i < getArgumentCount() && !unknownOption; ++i)
    faults.push_back(CCMStrings::STR_STRAY_WORD + getArgument(i));
  return faults;
}

bool CConfMigArgs::helpOptionPresents() const {
  return isPresent(kHelp);
}
bool CConfMigArgs::iniOptionPresents() const {
  return isPresent(kIni);
}
bool CConfMigArgs::fromOptionPresents() const {
  return isPresent(kFrom);
}
bool CConfMigArgs::toOptionPresents() const {
  return isPresent(kTo);
}

// The result is overwritten only when getValueString returns, so whatever it throws ends in the
// default and never reaches the caller.
qx::String CConfMigArgs::valueOf(const wchar_t* name, const wchar_t* defaultValue) const {
  qx::String value(defaultValue);
  try {
    value = getValueString(name, 0);
  } catch (...) {
    // The default stands.
  }
  return value;
}

qx::String CConfMigArgs::getLogFileName() const {
  return valueOf(kLog, kStandardOutput);
}
qx::String CConfMigArgs::getINIFileName() const {
  return valueOf(kIni, kStandardOutput);
}
qx::String CConfMigArgs::migrateSettingsFrom() const {
  return valueOf(kFrom, kDefaultFrom);
}
qx::String CConfMigArgs::migrateSettingsTo() const {
  return valueOf(kTo, kDefaultTo);
}
qx::String CConfMigArgs::getSourceRegistry() const {
  return valueOf(kSource, kPlatformRegistry);
}
qx::String CConfMigArgs::getTargetRegistry() const {
  return valueOf(kTarget, kPlatformRegistry);
}

void CConfMigArgs::displayValidArguments(qx::io::Writer* writer) const {
  auto printer = qx::adopt(new qx::io::PrintWriter(writer, false));
  printer->println(CCMStrings::STR_USAGE_INI);
  printer->flush();
}
