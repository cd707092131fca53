// The INI file format's fixed sizes, and what a reading of a file left out or could not use.
// Shared by IniFile (inifile.h) and the document that keeps a file's lines (src/inidocument.h).
#ifndef CONFMIG_INIFORMAT_H_
#define CONFMIG_INIFORMAT_H_

#include <stddef.h>

// Bytes of the buffer a line is read into, and the most bytes read into it at a time.
inline constexpr int kIniLineBufferBytes = 512;
inline constexpr int kIniLineChunkBytes = 510;
// Narrow file names, including the terminator.
inline constexpr int kIniFileNameBytes = 256;
// Narrow set names, keys and values as written, including the terminator.
inline constexpr int kIniSetNameBytes = 256;
inline constexpr int kIniKeyBytes = 255;
inline constexpr int kIniValueBytes = 255;
// The most bytes read from an input that is not a regular file (a pipe, a device): more is
// refused, so that an endless one (/dev/zero) ends the reading.
inline constexpr size_t kIniInputCapBytes = size_t{64} << 20;

// How far the reading rules took the last read of a file, and what they could not use. Lines
// count from 1; 0 means none.
struct IniReading {
  size_t stopLine = 0;           // the line where the reading ended before the end of the file
  bool stoppedAtHeader = false;  // that line is a header without "]" (else a key line without "=")
  bool stoppedInPiece = false;   // ... and the piece that ended it is not the line's first
  size_t firstSplitLine = 0;     // the first line read longer than kIniLineChunkBytes, in pieces
  // Lines whose section name, key or value holds a NUL byte: such a section or key is not part
  // of the content, and such a value is refused when asked for.
  size_t firstNulLine = 0;
  size_t nulLines = 0;
  // The file's lines end in a carriage return alone (it holds CR and no LF): read as one line,
  // while other readers see the lines; it is not written into.
  bool crOnly = false;
};

#endif  // CONFMIG_INIFORMAT_H_
