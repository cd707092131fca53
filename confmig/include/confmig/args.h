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
// The value getters never throw: any failure gives the option's default. parse() throws
// qx::Exception for an argument that cannot be decoded.
#ifndef CONFMIG_ARGS_H_
#define CONFMIG_ARGS_H_

#include "qx/cmdline.h"
#include "qx/io.h"
#include "qx/string.h"

class CConfMigArgs : public CQXCmdLineParser {
 public:
  CConfMigArgs();
  ~CConfMigArgs() override;

  void setOptions();
  void parse(int argc, char** argv);

  // Whether every option given is one of the seven defined ones.
  bool validArguments() const;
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
