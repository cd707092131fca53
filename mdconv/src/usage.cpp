// The banner and the usage text.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "mdconv/driver.h"
#include "mdconv/logger.h"
#include "mdconv/message_bundle.h"
#include "qx/text.h"

namespace mdconv {

const char kCopyrightLine[] = "Copyright (c) Corvane. All rights reserved.";

namespace {

constexpr int kBannerMessage = -15;
constexpr int kUsageMessage = -16;

// One printf conversion at text[i] (just after '%'): its conversion letter, or 0 when it uses
// anything but flags, a width and a precision (no '*', no '$', no length modifier). Advances i
// past the conversion.
char conversionAt(const char* text, size_t& i) {
  while (text[i] && strchr("-+ #0", text[i])) ++i;
  while (text[i] >= '0' && text[i] <= '9') ++i;
  if (text[i] == '.') {
    ++i;
    while (text[i] >= '0' && text[i] <= '9') ++i;
  }
  char c = text[i];
  if (!c) return 0;
  ++i;
  return c;
}

}  // namespace

bool isBannerFormat(const char* text) {
  if (!text) return false;
  std::string kinds;  // 'i' for an integer conversion, 's' for a text
  for (size_t i = 0; text[i];) {
    if (text[i++] != '%') continue;
    if (text[i] == '%') {
      ++i;
      continue;
    }
    char c = conversionAt(text, i);
    if (c && strchr("diuxXo", c))
      kinds += 'i';
    else if (c == 's')
      kinds += 's';
    else
      return false;
  }
  return kinds == "iis";
}

void printUsage() {
  auto messages = qx::adopt(new CMessageBundle());
  qx::String banner;
  messages->getErrorMessage(kBannerMessage, banner);
  // A buffer sized to the text: a long banner is printed whole.
  std::string bytes = banner.toBytes();
  std::vector<char> buffer(bytes.size() + 1, '\0');
  memcpy(buffer.data(), bytes.data(), bytes.size());
  // The text comes from a file; it is used as a format only when its conversions match the
  // arguments, so a damaged catalogue cannot make printf read what is not there.
  if (isBannerFormat(buffer.data()))
    printf(buffer.data(), kBannerMajor, kBannerMinor, kCopyrightLine);
  else
    fputs(buffer.data(), stdout);

  qx::String usage;
  messages->getErrorMessage(kUsageMessage, usage);
  qx::Ref<CLogger> logger = CLogger::getLogfileInstance();
  logger->logError(qx::String(usage));
}

}  // namespace mdconv
