#include "messages.h"

#include <stdio.h>

#include "mdconv/logger.h"
#include "qx/exception.h"
#include "qx/text.h"

namespace mdconv {

namespace {

// The one place where names, paths and values enter the texts: each is shown with its control
// characters escaped, so that none can start a line of its own or steer the terminal.
qx::String filled(CMessageBundle& messages, int32_t code, const std::vector<qx::String>& args) {
  qx::String text;
  messages.getErrorMessage(code, text);
  if (args.size() != 0) {
    std::vector<qx::String> shown;
    shown.reserve(args.size());
    for (const qx::String& arg : args) shown.emplace_back(qx::escapeControls(arg.str()));
    qx::String pattern(text);
    text.format(pattern, shown);
  }
  return text;
}

}  // namespace

void logMessage(CMessageBundle& messages, int32_t code, std::initializer_list<qx::String> args) {
  logMessage(messages, code, std::vector<qx::String>(args));
}

void logMessage(CMessageBundle& messages, int32_t code, const std::vector<qx::String>& args) {
  qx::String text = filled(messages, code, args);
  qx::Ref<CLogger> logger = CLogger::getLogfileInstance();
  logger->logError(text);
}

qx::String messageOf(int32_t code, std::initializer_list<qx::String> args) {
  return messageOf(code, std::vector<qx::String>(args));
}

qx::String messageOf(int32_t code, const std::vector<qx::String>& args) {
  auto messages = qx::adopt(new CMessageBundle());
  return filled(*messages, code, args);
}

qx::String messageText(const std::string& bytes) {
  try {
    return qx::String(bytes.c_str(), static_cast<int>(bytes.size()), nullptr);
  } catch (const qx::Exception&) {
    std::string shown;
    for (unsigned char c : bytes) {
      if (c >= 0x20 && c < 0x7F) {
        shown += static_cast<char>(c);
      } else {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", c);
        shown += hex;
      }
    }
    return qx::String(shown.c_str(), static_cast<int>(shown.size()), nullptr);
  }
}

}  // namespace mdconv
