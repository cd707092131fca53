// CConfMigArgs: the command line of confmig, options matched in any letter case.
//
//   -log <file>     report destination ("&" or empty = standard output)      default "&"
//   -ini <file>     migration list; its presence selects the migration        default "&"
//   -h              banner and usage text
//   -from <id>      version to migrate settings from                          default "9"
//   -to <id>        version to migrate settings to                            default "10"
//   -source <name>  "QX_REGISTRY" or the path of an INI file used as registry default "QX_REGISTRY"
//   -target <name>  the same for the target                                   default "QX_REGISTRY"
//
// The command line is valid when every option given is one of these seven, each of them that
// takes a value has one, and no other word stands on it: a misspelt option ("-tagret"), a
// forgotten value ("-target" at the end) or a forgotten dash ("target out.ini") would otherwise
// let the migration run with a default the user did not choose.
//
// The value getters never throw: any failure gives the option's default. parse() throws
// qx::Exception for an argument that cannot be decoded.
#ifndef CONFMIG_ARGS_H_
#define CONFMIG_ARGS_H_

#include <vector>

#include "qx/cmdline.h"
#include "qx/io.h"
#include "qx/string.h"

class CConfMigArgs : public CQXCmdLineParser {
 public:
  CConfMigArgs();
  ~CConfMigArgs() override;

  void setOptions();
  void parse(int argc, char** argv);

  // Whether the command line is valid (see above).
  bool validArguments() const;
  // What makes it invalid, one text per fault, each ending in the argument as written: the
  // options in their order first ("unknown option: -tagret", "option given without its value:
  // -target"), then the stray words ("neither an option nor an option's value: target"), these
  // only when no option is unknown (its value would be one). Empty for a valid command line.
  std::vector<qx::String> invalidArguments() const;
  bool helpOptionPresents() const;
  bool iniOptionPresents() const;
  bool fromOptionPresents() const;
  bool toOptionPresents() const;

  qx::String getLogFileName() const;
  qx::String getINIFileName() const;
  qx::String migrateSettingsFrom() const;
  qx::String migrateSettingsTo() const;
  qx::String getSourceRegistry() const;
  qx::String getTargetRegistry() const;

  // Prints the usage text to `writer` and flushes it.
  void displayValidArguments(qx::io::Writer* writer) const;

 private:
  qx::String valueOf(const wchar_t* name, const wchar_t* defaultValue) const;
};

// The whole program: parses the command line, prints help or runs the migration, and returns
// the exit code.
int confmigMain(int argc, char** argv);

#endif  // CONFMIG_ARGS_H_
