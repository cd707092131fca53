// CMessageBundle: the numbered messages of krmdconv, from the catalogue "KRMDCONVMSG".
//
// Message N is stored under the key "KRMDCONV_MSG_" followed by N's decimal text with the minus
// sign written as "N" (-9 -> KRMDCONV_MSG_N9). When the catalogue cannot be loaded, or holds no
// text for a key, the message shows as its key. Each user creates its own object; a loaded
// catalogue is shared read-only. Exceptions of the string operations propagate.
#ifndef MDCONV_MESSAGE_BUNDLE_H_
#define MDCONV_MESSAGE_BUNDLE_H_

#include <stdint.h>

#include "qx/bundle.h"
#include "qx/object.h"
#include "qx/string.h"

class CMessageBundle : public qx::Object {
 public:
  // Loads the catalogue; a failure leaves it unloaded and is not reported.
  CMessageBundle();

  // Sets `text` to message `code`, or to its key when there is no text.
  void getErrorMessage(int32_t code, qx::String& text);
  // Forms the key: `prefix` followed by `number` trimmed of blanks and line ends and with every
  // "-" replaced by "N" (`number` is changed in place).
  void makeResString(const qx::String& prefix, qx::String& number, qx::String& key);

 protected:
  ~CMessageBundle() override;

 private:
  qx::Ref<qx::i18n::StringBundle> m_pBundle;
};

#endif  // MDCONV_MESSAGE_BUNDLE_H_
