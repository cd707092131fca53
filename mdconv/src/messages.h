// The numbered messages of krmdconv that the run sequence and the conversion write, and the one
// way they are written: the catalogue text, its "{0}" ... "{6}" filled in (with the control
// characters of each value shown escaped), through the logger.
#ifndef MDCONV_SRC_MESSAGES_H_
#define MDCONV_SRC_MESSAGES_H_

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "mdconv/message_bundle.h"
#include "qx/string.h"

namespace mdconv {

enum Message : int32_t {
  kMsgBadLogOrTarget = -1,
  kMsgTargetNotOneOrTwo = -2,
  kMsgBadDirectory = -3,
  kMsgBadDatabase = -4,
  kMsgBadServer = -5,
  kMsgBadUser = -6,
  kMsgBadPassword = -7,
  kMsgDatabaseNotFound = -8,
  kMsgConversionFailed = -9,
  kMsgFlagsFailed = -10,
  kMsgNoTargetDictionary = -11,
  kMsgNoSourceDictionary = -12,
  kMsgTargetExists = -13,
  kMsgTargetNotCreated = -14,
  kMsgTargetFilesPresent = -18,
  kMsgTargetKeyDamaged = -19,
  kMsgWaitingForBuild = -20,
  kMsgLeftoverCleared = -21,
  kMsgLeftoverLeftAlone = -22,
  kMsgBuildNotStarted = -23,
  kMsgRowCountMismatch = -24,
  kMsgNotPutInPlace = -25,
  kMsgCommitFailed = -26,
  kMsgSourceChanged = -27,
  kMsgCopyStopped = -28,
  kMsgSourceTableUnreadable = -29,
  kMsgTargetTableNotCreated = -30,
  kMsgDanglingReference = -31,
  kMsgRowLeftOut = -32,
  kMsgRowsLeftOutSummary = -33,
  kMsgPasswordNotReencoded = -34,
  kMsgUnexpectedValue = -35,
  kMsgIdentifiersUnreadable = -36,
  kMsgRightsRowsFailed = -37,
  kMsgUnexpectedFailure = -38,
  kMsgUnknownOption = -47,
  kMsgSecurityFromDictionary = -48,
  kMsgNotSwitchedEngine = -49,
  kMsgNotSwitchedTargetExists = -50,
  kMsgTargetNotSecured = -51,
  kMsgDirectoryDiffers = -52,
  kMsgIncompleteWithoutError = -53,
  kMsgRowsLeftWithParent = -54,
  kMsgRowsNotCarried = -56,
  kMsgAlreadyInUse = -57,
  kMsgTargetNotCurrent = -58,
  kMsgNotCurrentDifference = -59,
  kMsgCurrencyUnknown = -60,
  kMsgFlaggedSystemCarried = -74,
  kMsgRowsLeftOutGrouped = -75,
  kMsgRowsWithThemLeftOut = -76,
  kMsgDirectoryTooLong = -77,
  kMsgOptionRepeated = -80,
  kMsgLogRefused = -81,
  kMsgInterruptedNothingChanged = -86,
  kMsgInterruptedAfterPublish = -87,
  kMsgCopyConverted = -88,
  kMsgCatalogueUnusable = -90,
  kMsgBadDirectoryPath = -93,
  kMsgDirectoryNotText = -97,
  kMsgGenerationOneFull = -98,
  kMsgWaitingForLockHolder = -110,
  kMsgBuildLockNotTaken = -111,
  kMsgPasswordPrompt = -112,
  kMsgPasswordNotRead = -113,
  kMsgTargetRowsDiffer = -114,
  kMsgSourceFileChanged = -115,
  // Reasons, given as a placeholder of the messages above.
  kWhyLongPassword = -40,
  kWhyPasswordUnreadable = -41,
  kWhyRightNotStorable = -42,
  kWhyNumberTooLarge = -43,
  kWhyTextTooLong = -44,
  kWhyVariantTooLong = -45,
  kWhyNoCryptoProvider = -46,
  kWhyObjectLeftBehind = -39,
  kWhyVariantZeroByte = -55,
  kWhyNamesNothing = -70,
  kWhyDuplicateKey = -71,
  kWhyOwnTableName = -72,
  kWhyOwnTableField = -73,
  kWhyLogIsTableFile = -82,
  kWhyLogIsSameFile = -83,
  kWhyLogInHome = -84,
  kWhyLogInWorkDirectory = -85,
  kWhyCatalogueBusy = -91,
  kWhyHomeUnusable = -92,
  kWhyDirectoryMissing = -94,
  kWhyNotADirectory = -95,
  kWhyDirectoryUnusable = -96,
  kMsgDictionaryConverted = -100,
  kMsgVersionSwitched = -200,
  kMsgConvertedAndSwitched = -300,
};

// Logs message `code` with its placeholders filled from `args`.
void logMessage(CMessageBundle& messages, int32_t code, std::initializer_list<qx::String> args = {});
void logMessage(CMessageBundle& messages, int32_t code, const std::vector<qx::String>& args);
// The text of message `code` with its placeholders filled from `args`.
qx::String messageOf(int32_t code, std::initializer_list<qx::String> args = {});
qx::String messageOf(int32_t code, const std::vector<qx::String>& args);
// A count or identifier as decimal text for a message.
inline qx::String numberText(uint64_t n) {
  return qx::String::valueOf(static_cast<unsigned long long>(n));
}
// Narrow bytes (a path, a file name, words of the platform) as text for a message: decoded in the
// default encoding, a byte that does not decode shown as \xNN.
qx::String messageText(const std::string& bytes);

}  // namespace mdconv

#endif  // MDCONV_SRC_MESSAGES_H_
