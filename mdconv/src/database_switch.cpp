/*
 * Decides whether the engine's database may use the target generation, and if so makes it do that
 * by rewriting one bit of the database's flags word. The switch first makes sure that the target's
 * key tables open, then opens a second session and reads the flags; the target's security is held
 * against the database's before the session when the first conversation gave it, after it
 * otherwise. A version switch also compares the target with a fresh scratch conversion. The write
 * comes last, so a refusal before it leaves the database as it was. Interrupts are polled around
 * the slow steps, the last time just before the write.
 */
#include "database_switch.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "mdconv/compare.h"
#include "mdconv/conversion.h"
#include "messages.h"
#include "qx/dbmgmt.h"
#include "qx/interrupt.h"
#include "qx/metadata/layout.h"

namespace mdconv {
namespace {

// Set means generation 2, clear means generation 1. The word's other bits do not concern the
// switch and must come through it unchanged.
constexpr uint32_t kGeneration2Flag = 0x20;
// The differences a stale target's message names; the rest are counted.
constexpr size_t kDifferencesShown = 10;

// The 13 files of generation `gen`, for the advice to move them aside.
qx::String filesOf(int32_t gen) {
  std::string names;
  for (int t = 0; t < qx::metadata::kTableCount; ++t)
    names += (names.empty() ? "" : ", ") +
             std::string(qx::metadata::fileNameOf(static_cast<qx::metadata::Table>(t), gen));
  return messageText(names);
}

qx::String utf8Text(const std::string& text) {
  return qx::String(text.c_str(), static_cast<int>(text.size()), "UTF-8");
}

}  // namespace

int16_t connectEngine(const EngineLogin& login, int32_t* handle) {
  // A start that fails skips the connection: its status is returned and *handle is not touched.
  // Anything from 0 up counts as started, and the connection's status then replaces it.
  int16_t status = KrStart(0);
  if (status >= 0)
    status = KrConnectServer(login.server.getBytes(), login.user.getBytes(),
                             login.password.getBytes(), handle);
  return status;
}

std::string otherDictionaryDirectory(int32_t handle, const qx::String& database,
                                     const qx::String& dir) {
  char engineDir[KR_MAX_PATH + 1] = {};
  if (KrGetDbDirectory(handle, database.getBytes(), engineDir, sizeof engineDir) != 0 ||
      engineDir[0] == '\0' || sameDirectory(engineDir, dir.toBytes()))
    return {};
  return engineDir;
}

bool isDatabasesDirectory(int32_t handle, CMessageBundle& messages, const qx::String& database,
                          const qx::String& dir) {
  const std::string other = otherDictionaryDirectory(handle, database, dir);
  // An engine that does not name a directory also gives the empty string, so only a known
  // difference stops the run here.
  if (other.empty()) return true;
  logMessage(messages, kMsgDirectoryDiffers, {database, messageText(other), dir});
  return false;
}

bool sameDirectory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Device and inode are compared because one directory can be spelled in several ways: /data/md,
  // /data/md/ and a symbolic link to it all match, as stat follows links. If either stat fails
  // only the spelling is left, and then /data/md and /data/md/ count as different.
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return a == b;
}

qx::String engineWords(int16_t status) {
  // A status without words of its own still gives a full text: -5 would become "failed (status
  // -5)".
  const std::string words =
      qx::engineStatusWords(status, qx::EngineStatusForm::kWhatTheEngineDid);
  qx::String text = words.empty() ? qx::String(L"failed") : messageText(words);
  text += L" (status ";
  text += qx::String::valueOf(static_cast<int>(status));
  text += L")";
  return text;
}

bool tellCatalogueFailure(CMessageBundle& messages, int16_t status) {
  // False tells the caller to log its own, more general message. That happens for any other
  // status, and also for these two when the engine left no cause to quote.
  if (status != KR_E_STORE && status != KR_E_BUSY) return false;
  const char* cause = KrLastFailure();
  if (*cause == '\0') return false;
  logMessage(messages, kMsgCatalogueUnusable,
             {messageText(cause), messageOf(status == KR_E_BUSY ? kWhyCatalogueBusy
                                                                 : kWhyHomeUnusable)});
  return true;
}

int32_t DatabaseSwitch::generationOf(uint32_t flags) {
  return (flags & kGeneration2Flag) != 0 ? 2 : 1;
}

bool DatabaseSwitch::targetTooOpen(bool databaseSecured) {
  bool targetSecured = false;
  // The order of the tests matters: for a database that is not secured the dictionary is not
  // looked at. True needs a positive finding, so when dictionarySecured returns false the answer
  // is false too, without a message.
  if (!databaseSecured ||
      !m_conversion.dictionarySecured(m_context.targetGen, m_context.dir, &targetSecured) ||
      targetSecured)
    return false;
  logMessage(m_messages, kMsgTargetNotSecured);
  return true;
}

DatabaseSwitch::Currency DatabaseSwitch::targetIsCurrent(bool secured) {
  DictionaryComparison comparison;
  const int32_t status = m_conversion.compareWithConversion(
      m_context.targetGen, m_context.dir.toBytes(), secured, &comparison);
  // The scratch conversion it ran stopped, and removed what it wrote.
  if (qx::interrupted()) return Currency::kInterrupted;
  // A comparison that could not be made counts as not current, so doubt keeps the database on the
  // generation it uses.
  if (status != 0) {
    logMessage(m_messages, kMsgCurrencyUnknown, {utf8Text(comparison.failure), m_context.dir});
    return Currency::kNotCurrent;
  }
  const std::vector<Difference>& differences = comparison.differences;
  if (differences.empty()) return Currency::kCurrent;
  // With 25 differences the message gives 25 and 10 and ten lines follow; with 3 it gives 3 and 3,
  // and the loop stops at the third.
  const size_t shown = std::min(differences.size(), kDifferencesShown);
  logMessage(m_messages, kMsgTargetNotCurrent,
             {numberText(differences.size()), numberText(shown), filesOf(m_context.targetGen),
              m_context.dir});
  for (size_t i = 0; i < shown; ++i)
    logMessage(m_messages, kMsgNotCurrentDifference, {utf8Text(differences[i].text)});
  return Currency::kNotCurrent;
}

SwitchEnd DatabaseSwitch::run(bool versionSwitch) {
  // The first answer chooses the path. With it, the security it brought is used as it stands;
  // without it, directory and security are asked for in the second session.
  return m_context.firstAnswer ? runAfterAnswer(versionSwitch, *m_context.firstAnswer)
                               : runWithoutAnswer(versionSwitch);
}

SwitchEnd DatabaseSwitch::runAfterAnswer(bool versionSwitch, const DatabaseAnswer& answer) {
  // A secured database is never given a dictionary that is not secured.
  if (!targetFound() || targetTooOpen(answer.secured)) return SwitchEnd::kEnded;
  int32_t handle = -1;
  SwitchEnd end = SwitchEnd::kEnded;
  if (!connectAgain(&handle, &end)) return end;
  return switchGeneration(handle, versionSwitch, answer.secured);
}

SwitchEnd DatabaseSwitch::runWithoutAnswer(bool versionSwitch) {
  if (!targetFound()) return SwitchEnd::kEnded;
  int32_t handle = -1;
  SwitchEnd end = SwitchEnd::kEnded;
  if (!connectAgain(&handle, &end)) return end;
  // Now that the engine answers: the database's own directory and security. When it still cannot
  // tell the security, the source dictionary's flag the run took stands.
  if (!isDatabasesDirectory(handle, m_messages, m_context.login.database, m_context.dir))
    return SwitchEnd::kEnded;
  bool secured = isSecure != 0;
  int32_t answer = 0;
  // Only an answer the engine really gives is held against the target. If the call fails,
  // `secured` keeps the run's own flag and serves just the comparison of a version switch.
  if (KrIsDatabaseSecured(handle, m_context.login.database.getBytes(), &answer) == 0) {
    secured = answer != 0;
    if (targetTooOpen(secured)) return SwitchEnd::kEnded;
  }
  return switchGeneration(handle, versionSwitch, secured);
}

bool DatabaseSwitch::targetFound() {
  if (m_conversion.keyTablesExist(m_context.targetGen, m_context.dir)) return true;
  logMessage(m_messages, kMsgNoTargetDictionary);
  return false;
}

bool DatabaseSwitch::connectAgain(int32_t* handle, SwitchEnd* end) {
  *end = SwitchEnd::kInterrupted;
  if (qx::interrupted()) return false;
  const int16_t status = connectEngine(m_context.login, handle);
  // Looked at before the status, so that an interrupt during the connection is reported as one and
  // not as an engine that failed. *end already holds kInterrupted for both of these exits; only
  // the failure path below changes it.
  if (qx::interrupted()) return false;
  if (status >= 0) return true;
  if (!tellCatalogueFailure(m_messages, status))
    logMessage(m_messages, kMsgNotSwitchedEngine, {engineWords(status)});
  *end = SwitchEnd::kEnded;
  return false;
}

SwitchEnd DatabaseSwitch::switchGeneration(int32_t handle, bool versionSwitch, bool secured) {
  const int32_t targetGen = m_context.targetGen;
  const char* database = m_context.login.database.getBytes();
  uint32_t flags = 0;
  if (KrGetDbFlags(handle, database, &flags) != 0) {
    logMessage(m_messages, kMsgFlagsFailed);
    return SwitchEnd::kEnded;
  }
  // Tested before the comparison, so that a database already on the target generation does not
  // cost a scratch conversion.
  if (generationOf(flags) == targetGen) {
    logMessage(m_messages, kMsgAlreadyInUse, {numberText(targetGen)});
    return SwitchEnd::kEnded;
  }
  // A target made earlier may no longer hold what the dictionary in use holds.
  if (versionSwitch) {
    // Only a version switch needs this: a full run has just written the target from the dictionary
    // in use.
    const Currency currency = targetIsCurrent(secured);
    if (currency == Currency::kInterrupted) return SwitchEnd::kInterrupted;
    if (currency == Currency::kNotCurrent) return SwitchEnd::kEnded;
  }
  // Switch the generation bit, keeping every other bit.
  if (targetGen == 2)
    flags |= kGeneration2Flag;
  else
    flags &= ~kGeneration2Flag;
  // The last moment to stop: once the flags are written, the run ends with its message.
  if (qx::interrupted()) return SwitchEnd::kInterrupted;
  // The word written is the one read above with a single bit changed: 0x01 becomes 0x21 on the way
  // to generation 2, and 0x21 becomes 0x01 on the way back.
  const int16_t modified = KrModifyDatabase(handle, database, nullptr, nullptr, nullptr, flags);
  if (modified != 0) {
    // An engine without users: the advice to add one; a catalogue it cannot use: the cause.
    if (modified == KR_E_NOUSERS)
      logMessage(m_messages, kMsgNotSwitchedEngine, {engineWords(modified)});
    else if (!tellCatalogueFailure(m_messages, modified))
      logMessage(m_messages, kMsgFlagsFailed);
    return SwitchEnd::kEnded;
  }
  logMessage(m_messages, versionSwitch ? kMsgVersionSwitched : kMsgConvertedAndSwitched);
  return SwitchEnd::kEnded;
}

SwitchEnd DatabaseSwitch::explainExistingTarget() {
  // Which generation the database uses, when the engine answered the first conversation.
  const std::optional<DatabaseAnswer>& answer = m_context.firstAnswer;
  // This asks through the session of the first conversation and opens no second one. Without an
  // answer the generation in use cannot be asked for, and the target's currency is checked
  // straight away.
  if (answer) {
    uint32_t flags = 0;
    if (KrGetDbFlags(answer->handle, m_context.login.database.getBytes(), &flags) != 0) {
      logMessage(m_messages, kMsgFlagsFailed);
      return SwitchEnd::kEnded;
    }
    if (generationOf(flags) == m_context.targetGen) {
      logMessage(m_messages, kMsgAlreadyInUse, {numberText(m_context.targetGen)});
      return SwitchEnd::kEnded;
    }
  }
  const Currency currency = targetIsCurrent(isSecure != 0);
  if (currency == Currency::kInterrupted) return SwitchEnd::kInterrupted;
  if (currency == Currency::kNotCurrent) return SwitchEnd::kEnded;
  // From here on the target is known to be current. What is left to say is that a version switch
  // would take it or, if the engine never answered, why it did not, from the status kept from the
  // first conversation.
  if (answer)
    logMessage(m_messages, kMsgNotSwitchedTargetExists);
  else if (!tellCatalogueFailure(m_messages, m_context.firstStatus))
    logMessage(m_messages, kMsgNotSwitchedEngine, {engineWords(m_context.firstStatus)});
  return SwitchEnd::kEnded;
}

}  // namespace mdconv
