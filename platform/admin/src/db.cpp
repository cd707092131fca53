// qxadm db: the databases of the engine catalogue.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <ostream>

#include "commands.h"
#include "qx/dbmgmt.h"
#include "qx/exception.h"
#include "qx/text.h"

namespace qxadm {

namespace {

// Both the dispatcher in RunDb and the usage errors below take the group's name from here, so the
// two cannot drift apart.
constexpr const char* kGroup = "db";

// The dictionary directory `typed` as the catalogue keeps it: absolute, with every symbolic link,
// "." and ".." resolved, so that the database's directory is one place however it was typed and
// wherever qxadm ran. False, with `why` set, when it does not exist or is not a directory.
bool resolveDictionaryDirectory(const std::string& typed, std::string& resolved, std::string& why) {
  const std::string quoted = "'" + typed + "'";
  try {
    // Called only for its exception; the decoded text is thrown away. It runs first so that a
    // badly encoded name gets this message rather than one about a directory that does not exist.
    qx::decode(typed.data(), typed.size(), nullptr);
  } catch (const qx::Exception&) {
    why = "dictionary directory " + quoted + " is not text in the character encoding of the " +
          "locale (" + qx::defaultEncoding() + "), and the engine keeps directories as text";
    return false;
  }
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free, not delete, on each way out.
  std::unique_ptr<char, decltype(&free)> real(realpath(typed.c_str(), nullptr), &free);
  if (!real) {
    // Saved before the messages are built, since the string work may itself change errno.
    const int error = errno;
    if (error == ENOENT)
      why = "dictionary directory " + quoted + " does not exist";
    else if (error == ENOTDIR)
      why = quoted + " is not a directory";
    else
      why = "dictionary directory " + quoted + " cannot be resolved: " + strerror(error);
    return false;
  }
  struct stat st;
  // realpath also succeeds for a regular file, so the kind is checked separately.
  if (stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = quoted + " is not a directory";
    return false;
  }
  resolved = real.get();
  return true;
}

// args[0] is the command's own name, args[1] the database and the options start at 2. The engine
// is called only after the options are parsed and the directory resolved, so a refused command
// line creates nothing.
int create(const Args& args, Io& io) {
  if (args.size() < 2) return usageError(io, kGroup, "db create needs a NAME and --dict DIR");
  const std::string& name = args[1];
  std::string dict;
  bool haveDict = false, secured = false;
  uint32_t flags = 0;
  for (size_t i = 2; i < args.size(); ++i) {
    // An option that is the last word has no value and falls through to "unexpected argument". The
    // word after --dict is taken as it is, even if it starts with dashes, and a repeated option
    // keeps its last value.
    if (args[i] == "--dict" && i + 1 < args.size()) {
      dict = args[++i];
      haveDict = true;
    } else if (args[i] == "--flags" && i + 1 < args.size()) {
      if (!parseUint32(args[++i], flags))
        return usageError(io, kGroup, "--flags needs a number from 0 to 0xFFFFFFFF");
    } else if (args[i] == "--secured") {
      secured = true;
    } else {
      return usageError(io, kGroup, "unexpected argument '" + args[i] + "'");
    }
  }
  // The second test catches an empty value, as in --dict "".
  if (!haveDict || dict.empty()) return usageError(io, kGroup, "db create needs --dict DIR");
  std::string directory, why;
  if (!resolveDictionaryDirectory(dict, directory, why))
    return failure(io, "cannot create database '" + name + "': " + why);
  int16_t st = KrAdmCreateDatabase(name.c_str(), directory.c_str(), secured ? 1 : 0, flags);
  if (st != 0) return failure(io, "cannot create database '" + name + "': " + engineStatusText(st));
  return kExitOk;
}

int show(const Args& args, Io& io) {
  if (args.size() != 2) return usageError(io, kGroup, "db show needs one NAME");
  KRDBINFO info;
  int16_t st = KrAdmGetDatabase(args[1].c_str(), &info);
  if (st != 0) return failure(io, "database '" + args[1] + "': " + engineStatusText(st));
  char hex[16];
  // "0x", eight digits and the terminator take 11 of the 16 bytes.
  snprintf(hex, sizeof hex, "0x%08X", info.flags);
  io.out << "name: " << qx::escapeControls(std::string_view(info.name)) << "\n"
         << "dictionary: " << qx::escapeControls(std::string_view(info.dictionaryDirectory)) << "\n"
         << "flags: " << hex << "\n"
         << "secured: " << (info.secured ? "yes" : "no") << "\n"
         << "generation: " << ((info.flags & KR_DBFLAG_GENERATION2) ? 2 : 1) << "\n";
  return kExitOk;
}

// The context is the stream pointer that list passes; the cast depends on the two types staying
// the same.
int printName(void* context, const KRDBINFO* info) {
  *static_cast<std::ostream*>(context) << qx::escapeControls(std::string_view(info->name)) << "\n";
  return 0;
}

int list(const Args& args, Io& io) {
  if (args.size() != 1) return usageError(io, kGroup, "db list takes no arguments");
  // Names are printed as they arrive, so a listing that fails later leaves the earlier ones on
  // io.out.
  int16_t st = KrAdmListDatabases(printName, &io.out);
  if (st != 0) return failure(io, "cannot list databases: " + engineStatusText(st));
  return kExitOk;
}

int drop(const Args& args, Io& io) {
  if (args.size() != 2) return usageError(io, kGroup, "db drop needs one NAME");
  int16_t st = KrAdmDropDatabase(args[1].c_str());
  if (st != 0)
    return failure(io, "cannot drop database '" + args[1] + "': " + engineStatusText(st));
  return kExitOk;
}

}  // namespace

// The handlers still see the command's name as args[0], which is why list wants a size of 1 and
// show and drop want 2.
int RunDb(const Args& args, Io& io) {
  return runGroupCommand(args, io, kGroup,
                         {{"create", create}, {"show", show}, {"list", list}, {"drop", drop}});
}

}  // namespace qxadm
