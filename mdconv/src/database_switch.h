// The engine's side of a run of krmdconv after the conversion: the switch of the database to the
// target generation (the second conversation with the engine), and what a full run says when it
// found a target dictionary in place. Every outcome is a numbered message through the log.
//
// A database is switched only onto a target dictionary it can use: its key tables open, it is
// secured when the database is, the database does not use that generation already, and with -V
// it holds what a conversion of the dictionary in use gives now (compared by name, the conversion
// run into a scratch directory). One thread.
#ifndef MDCONV_SRC_DATABASE_SWITCH_H_
#define MDCONV_SRC_DATABASE_SWITCH_H_

#include <stdint.h>

#include <optional>
#include <string>

#include "mdconv/driver.h"
#include "mdconv/message_bundle.h"
#include "qx/string.h"

namespace mdconv {

// How the run reaches the engine and names the database.
struct EngineLogin {
  qx::String server, user, password, database;
};

// KrStart and KrConnectServer: 0 with *handle, or the failing status.
int16_t connectEngine(const EngineLogin& login, int32_t* handle);
// The same directory (same device and inode), or, when either cannot be looked at, the same
// text.
bool sameDirectory(const std::string& a, const std::string& b);
// A status of the engine in words, for the messages that tell why it did not answer.
qx::String engineWords(int16_t status);
// Message -90 with the cause and advice that fits it, when `status` is a failure of the engine's
// catalogue or runtime home whose cause the engine gave; false (nothing logged) otherwise.
bool tellCatalogueFailure(CMessageBundle& messages, int16_t status);
// The directory the engine keeps the database's dictionary in, when it is another than `dir`
// (compared as directories); "" when it is `dir` or the engine does not say.
std::string otherDictionaryDirectory(int32_t handle, const qx::String& database,
                                     const qx::String& dir);
// False, after message -52, when the engine keeps the database's dictionary in another directory
// than `dir`.
bool isDatabasesDirectory(int32_t handle, CMessageBundle& messages, const qx::String& database,
                          const qx::String& dir);

// What the engine said of the database in the first conversation, before the conversion.
struct DatabaseAnswer {
  int32_t handle = -1;  // the session of the first conversation
  bool secured = false;
};

// What the run knows when it comes to the switch.
struct SwitchContext {
  int32_t targetGen = 0;
  qx::String dir;
  EngineLogin login;
  // The first conversation: the engine's answer, or none and the status that kept it from
  // answering.
  std::optional<DatabaseAnswer> firstAnswer;
  int16_t firstStatus = 0;
};

// How the switch ended: with its message, or stopped by an interrupt before it changed anything
// (the caller says so).
enum class SwitchEnd { kEnded, kInterrupted };

class DatabaseSwitch {
 public:
  DatabaseSwitch(CMessageBundle& messages, const ConversionEntry& conversion,
                 const SwitchContext& context)
      : m_messages(messages), m_conversion(conversion), m_context(context) {}

  // Switches the database to the target generation: after a conversion that carried every row
  // (full mode, message -300) or with -V (-200); otherwise the message that says why not.
  SwitchEnd run(bool versionSwitch);
  // A full run found the target dictionary in place (-13): says whether -V would switch to it
  // (-50), or what is true instead (the database uses it already, it is not current, or either
  // cannot be told).
  SwitchEnd explainExistingTarget();

 private:
  enum class Currency { kCurrent, kNotCurrent, kInterrupted };
  // The engine answered before the conversion: the target is held against the database's
  // security as soon as it is found (-51), then the second conversation switches it.
  SwitchEnd runAfterAnswer(bool versionSwitch, const DatabaseAnswer& answer);
  // It did not: the second conversation first asks what the first would have, the database's
  // own directory (-52) and security (-51 when the target is not secured), then switches it.
  SwitchEnd runWithoutAnswer(bool versionSwitch);
  // False, after message -11, when the target dictionary's key tables do not open.
  bool targetFound();
  // The second conversation: true with its session in *handle; false with how the switch ended
  // (its message logged, or interrupted) in *end.
  bool connectAgain(int32_t* handle, SwitchEnd* end);
  // The switch itself on `handle`: the flags word read, the generation in use and (-V) the
  // target's currency checked, the generation bit written.
  SwitchEnd switchGeneration(int32_t handle, bool versionSwitch, bool secured);
  // True, after message -51, when the database is secured and the target dictionary is not.
  bool targetTooOpen(bool databaseSecured);
  // Whether the target holds what a conversion of the dictionary in use gives now; when it does
  // not, after the messages that say how it differs or why that cannot be told.
  Currency targetIsCurrent(bool secured);
  // The generation the flags word says the database uses.
  static int32_t generationOf(uint32_t flags);

  CMessageBundle& m_messages;
  const ConversionEntry& m_conversion;
  const SwitchContext& m_context;
};

}  // namespace mdconv

#endif  // MDCONV_SRC_DATABASE_SWITCH_H_
