/*
 * Turns a message code into its catalogue text; when the catalogue does not load or the lookup
 * throws, the key itself becomes the text, so the caller still has something to show.
 */
#include "mdconv/message_bundle.h"

namespace {

const wchar_t kCatalogueName[] = L"KRMDCONVMSG";
const wchar_t kKeyPrefix[] = L"KRMDCONV_MSG_";
const wchar_t kTrimmedCharacters[] = L" \t\r\n";
constexpr int kTrimBothEnds = 3;

}  // namespace

CMessageBundle::CMessageBundle() {
  try {
    m_pBundle = qx::i18n::StringBundle::getBundle(qx::String(kCatalogueName), nullptr);
  } catch (...) {
    m_pBundle.reset();
  }
}

CMessageBundle::~CMessageBundle() {
  m_pBundle.reset();
}

// Changes number in place as well as setting key: with the usual prefix, -9 becomes N9 and the key
// KRMDCONV_MSG_N9.
void CMessageBundle::makeResString(const qx::String& prefix, qx::String& number, qx::String& key) {
  number.trim(qx::String(kTrimmedCharacters), kTrimBothEnds);
  number.translate(L'-', L'N');
  key = prefix;
  key += number;
}

void CMessageBundle::getErrorMessage(int32_t code, qx::String& text) {
  qx::String number = qx::String::valueOf(code);
  qx::String key;
  makeResString(qx::String(kKeyPrefix), number, key);
  if (!m_pBundle) {
    text = key;
    return;
  }
  try {
    text = m_pBundle->getString(qx::String(key));
  } catch (...) {
    text = key;
  }
}
