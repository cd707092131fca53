// The definition column of X$Variant: moved between text (generation 1) and stream (generation 2).
#include <string.h>

#include <string>

#include "findings.h"
#include "messages.h"
#include "qx/metadata/build.h"
#include "row_conversion.h"

namespace mdconv {

namespace {

// Longest variant definition read back from a stream.
constexpr uint32_t kMaxStreamText = xdo::kMaxAStringSize - 1;
constexpr uint32_t kStreamChunk = 1024;

}  // namespace

// A generation-1 definition (text) is written into the generation-2 stream with its terminating
// zero; a stream is read back into text up to its first zero byte.
int32_t RowConversion::variantDefinition(unsigned i) {
  int32_t result = 0;
  forSource(i, [&](unsigned j, xdo::Value& value) {
    if (result != 0) return;
    xdo::Value& column = m_target.getNamedValue(j).getValue();
    if (value.getType() == xdo::XDO_VT_STREAM) {
      xdo::IStream* stream = value.getInterface<xdo::IStream>(0);
      std::string text;
      if (stream) {
        stream->Rewind();
        char chunk[kStreamChunk];
        uint32_t got = 0;
        while (QX_SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) {
          text.append(chunk, got <= sizeof chunk ? got : sizeof chunk);
          if (text.size() > kMaxStreamText + 1) break;
        }
      }
      // The text ends at its first zero byte; zero bytes may follow it, anything else would be
      // lost: such a row is left out.
      const size_t end = strnlen(text.c_str(), text.size());
      if (text.find_first_not_of('\0', end) != std::string::npos) {
        result = leftOut(m_state.findings, kWhyVariantZeroByte, {numberText(end)});
        return;
      }
      text.resize(end);
      if (text.size() > kMaxStreamText) {
        result = leftOut(m_state.findings, kWhyVariantTooLong, {numberText(kMaxStreamText)});
        return;
      }
      column.clear();
      column.addPrimitive(text.c_str(), xdo::XDO_VT_ASTRING, static_cast<int>(text.size()));
      return;
    }
    const char* text = value.getAString(0);
    xdo::IStream* stream = column.getInterface<xdo::IStream>(0);
    if (!stream) return;
    if (QX_FAILED(result = stream->Reset())) return;
    result = stream->Write(text, static_cast<uint32_t>(strlen(text) + 1));
    if (QX_SUCCEEDED(result)) result = 0;
  });
  return result;
}

}  // namespace mdconv
