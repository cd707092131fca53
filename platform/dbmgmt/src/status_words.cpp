// The engine's statuses in words, in the two forms the tools say them.
#include <string>

#include "qx/dbmgmt.h"

namespace qx {
namespace {

// The # operator does not expand its argument, so QX_DBMGMT_NUMBER_TEXT adds a step in which a
// macro passed to it is replaced by its value first. QX_DBMGMT_TEXT_OF used directly would put the
// macro's name into the message.
#define QX_DBMGMT_TEXT_OF(x) #x
#define QX_DBMGMT_NUMBER_TEXT(x) QX_DBMGMT_TEXT_OF(x)

struct StatusWords {
  int16_t status;
  const char* whatFailed;  // null: no words of its own in this form
  // Null here too means no words: KR_S_DB_NOT_FOUND speaks only in the first form, KR_E_NOTSTARTED
  // only in this one.
  const char* whatTheEngineDid;
};

// The look-up stops at the first row of a status, so a second row for the same status would never
// be read.
const StatusWords kStatusWords[] = {
    {KR_S_DB_NOT_FOUND, "database not found", nullptr},
    {KR_S_USER_NOT_FOUND, "user not found", nullptr},
    {KR_S_RIGHT_NOT_FOUND, "the user does not have that right", nullptr},
    {KR_E_STORE, "the engine catalogue cannot be read or written", "cannot be started"},
    {KR_E_BUSY, "the engine catalogue is busy; try again", "is busy"},
    {KR_E_INVALIDARG, "invalid name, path or password", nullptr},
    {KR_E_NOTSTARTED, nullptr, "cannot be started"},
    {KR_E_UNKNOWN_SERVER, nullptr, "does not know the server name given with -s"},
    {KR_E_LOGIN, nullptr, "refused the login: the user name or password is wrong"},
    {KR_E_EXISTS, "the name is already in use", nullptr},
    {KR_E_NOMEM, "out of memory or no random bytes", nullptr},
    {KR_E_NOUSERS, nullptr,
     "switches no secured database while it has no engine user; add one with qxadm user add "
     "and give it the right to switch the database with qxadm user grant"},
    {KR_E_SHORTPASSWORD,
     "the password must have at least " QX_DBMGMT_NUMBER_TEXT(KR_MIN_PASSWORD) " bytes", nullptr},
    {KR_E_UNTRUSTED,
     "the runtime home or the engine catalogue is not trusted (see the line above)",
     "cannot be started: its runtime home or catalogue is not trusted (see the line on standard "
     "error)"},
};

}  // namespace

// An empty result means that there are no words for this status in this form; the caller has to be
// ready for it.
std::string engineStatusWords(int16_t status, EngineStatusForm form) {
  const bool what = form == EngineStatusForm::kWhatFailed;
  // The text of KrLastFailure is preferred to the table's, whose rows for these two statuses serve
  // when it is empty.
  if ((status == KR_E_STORE || status == KR_E_BUSY) && *KrLastFailure() != '\0') {
    if (!what) return std::string("cannot use its catalogue: ") + KrLastFailure();
    return std::string(KrLastFailure()) +
           (status == KR_E_BUSY ? "; wait until the other program has finished, then try again"
                                : "");
  }
  for (const StatusWords& words : kStatusWords) {
    if (words.status != status) continue;
    const char* text = what ? words.whatFailed : words.whatTheEngineDid;
    // A std::string must not be built from a null pointer, so a missing form becomes "".
    return text ? text : "";
  }
  return "";
}

}  // namespace qx
