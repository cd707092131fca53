// The password column of X$User: the password moved into the other generation's record.
#include <string.h>

#include <string>

#include "findings.h"
#include "messages.h"
#include "qx/metadata/build.h"
#include "row_conversion.h"
#include "security/password_record.h"

namespace mdconv {

namespace {

// Position of the password in X$User of both generations.
constexpr unsigned kPasswordColumn = 2;

// Why the crypto provider failed, in words.
qx::String providerFailure(QXRESULT status) {
  const qx::String words = messageText(qx::metadata::statusWords(status));
  return status == QX_E_CLASSNOTREG ? messageOf(kWhyNoCryptoProvider, {words}) : words;
}

// A stored password record that does not decode (a wrong length, a cipher text that is no
// password) is damaged: its readers' QX_E_INVALIDARG says so of the record, not of a column.
qx::String damagedRecord() { return messageText(qx::metadata::statusWords(QX_E_DAMAGED)); }

// The password in the target generation's record. A traditional record (9 bytes) becomes a
// long-password record with a fresh salt; a long-password record (155 bytes) becomes a
// traditional record when the password has at most 8 bytes, else the row is left out and
// reported. An empty record (no password) stays empty. The crypto provider failing (missing,
// turned off) fails the conversion in both directions: no user is ever dropped for it.
}  // namespace

int32_t RowConversion::password(unsigned i) {
  int32_t result = 0;
  forSource(i, [&](unsigned, xdo::Value& value) {
    if (result != 0) return;
    uint32_t length = 0;
    const uint8_t* bytes = value.getBinary(0, &length);
    xdo::Value& column = m_target.getNamedValue(kPasswordColumn).getValue();
    if (length == 0) {
      column.addPrimitive(bytes, xdo::XDO_VT_BINARY, 0);
      return;
    }
    auto providerFailed = [&](QXRESULT status) {
      Findings& findings = m_state.findings;
      findings.reportFailure(kMsgPasswordNotReencoded,
                             {qx::String(findings.currentTable().c_str()), findings.currentPlace(),
                              providerFailure(status)});
      result = status < 0 ? status : QX_E_FAIL;
    };
    if (length == qx::security::kPasswordRecordBytes) {
      std::string plain;
      QXRESULT status = qx::security::readLongPasswordRecord(bytes, length, plain);
      qx::security::TraditionalRecord record{};
      if (status == QX_E_INVALIDARG) {
        result = leftOut(m_state.findings, kWhyPasswordUnreadable, {damagedRecord()});
      } else if (status != 0) {
        providerFailed(status);
      } else if (qx::security::makeTraditionalRecord(plain, record) != 0) {
        result = leftOut(m_state.findings, kWhyLongPassword);
      } else {
        column.addPrimitive(record.data(), xdo::XDO_VT_BINARY, static_cast<int>(record.size()));
      }
      explicit_bzero(plain.data(), plain.size());
      return;
    }
    std::string plain;
    QXRESULT status = qx::security::readTraditionalRecord(bytes, length, plain);
    if (status != 0) {
      result =
          leftOut(m_state.findings, kWhyPasswordUnreadable,
                  {status == QX_E_INVALIDARG ? damagedRecord()
                                             : messageText(qx::metadata::statusWords(status))});
      return;
    }
    qx::security::PasswordRecord record{};
    status = qx::security::makeLongPasswordRecord(plain, record);
    explicit_bzero(plain.data(), plain.size());
    if (status != 0) {
      providerFailed(status);
      return;
    }
    column.addPrimitive(record.data(), xdo::XDO_VT_BINARY, static_cast<int>(record.size()));
  });
  return result;
}

}  // namespace mdconv
