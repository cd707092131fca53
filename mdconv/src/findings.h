// What the conversion says about the rows it converts: where it is (the table and the row being
// converted, with its parents), and the findings it reports on the way: a row left out and why,
// the rows that went with it, the reason a step failed.
//
// Every finding is a numbered catalogue message with its placeholders. By default findings are
// logged as they come (the run's log); a caller that wants them as data (the plan of qxadm)
// installs its own sink for the length of a conversion. One thread; the state is process-wide,
// like the conversion's other switches.
//
// Rows left out are held back until the table's step ends (flushLeftOut): when more than
// kRowsNamedOneByOne rows of one table are left out for reasons of one kind (the same reason
// message), they are told in one line with their count, the first one's reason and the first
// few places, so that the lines that matter do not drown. Each row still reaches a sink that asks
// for it (wantsGroupedRows), marked as grouped: the plan keeps it as data.
#ifndef MDCONV_SRC_FINDINGS_H_
#define MDCONV_SRC_FINDINGS_H_

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "qx/progress.h"
#include "qx/string.h"
#include "xdo/interfaces.h"

namespace mdconv {

// One numbered message with its placeholder values.
struct Finding {
  int32_t message = 0;
  std::vector<qx::String> args;
  int32_t reason = 0;    // a row left out: the message of its reason
  bool grouped = false;  // told within a line that groups it with others, not on its own
};

// Rows of one table left out for reasons of one kind that are each told on a line of their own;
// more are told in one line, which names the first kFirstRowsNamed.
inline constexpr size_t kRowsNamedOneByOne = 5;
inline constexpr size_t kFirstRowsNamed = 5;

class FindingSink {
 public:
  virtual ~FindingSink() = default;
  virtual void add(const Finding& finding) = 0;
  // Whether the sink also gets the rows told within a line with others (marked grouped); by
  // default it gets the lines as the log shows them.
  virtual bool wantsGroupedRows() const { return false; }
};

// Installs `sink` (null: the log) while it lives.
class ScopedFindingSink {
 public:
  explicit ScopedFindingSink(FindingSink* sink);
  ~ScopedFindingSink();
  ScopedFindingSink(const ScopedFindingSink&) = delete;
  ScopedFindingSink& operator=(const ScopedFindingSink&) = delete;

 private:
  FindingSink* m_previous;
};

// Makes the messages wipe the progress line `line` (null: none) before they are written, while it
// lives.
class ScopedProgressLine {
 public:
  explicit ScopedProgressLine(qx::ProgressLine* line);
  ~ScopedProgressLine();
  ScopedProgressLine(const ScopedProgressLine&) = delete;
  ScopedProgressLine& operator=(const ScopedProgressLine&) = delete;

 private:
  qx::ProgressLine* m_previous;
};

// Reports message `code` with its placeholders to the installed sink.
void report(int32_t code, std::initializer_list<qx::String> args = {});
// Reports the reason a step failed and remembers that it was told, so that the steps the failure
// passes through on its way out do not tell it again. The rows left out so far are told first.
void reportFailure(int32_t code, std::initializer_list<qx::String> args = {});
bool failureReported();

// Reports the row being converted as left out of the new dictionary: `reason` is the text of
// reason message `why`. Held back until flushLeftOut.
void reportRowLeftOut(int32_t why, const qx::String& reason);
// Reports that `rows` rows of the child table `child` were left out with the row being
// converted. Held back with that row when it was left out, else on their own.
void reportRowsWithIt(const std::wstring& child, uint64_t rows);
// Tells the rows held back (see above) and forgets them.
void flushLeftOut();

// A source row being converted: its table (the target's name, "X$Field"), its number among the
// rows read from that table (from 1; a child table's rows among those of their parent row) and
// the row itself, whose name (the value of its first column named "...$Name") is read only when
// the place is told.
struct RowPlace {
  std::wstring table;
  uint64_t number = 0;
  xdo::IDataItem* row = nullptr;  // not owned; lives longer than the place
};

// Marks a row as being converted while it lives; rows of child tables nest inside their parent.
class ScopedRowPlace {
 public:
  explicit ScopedRowPlace(RowPlace place);
  ~ScopedRowPlace();
  ScopedRowPlace(const ScopedRowPlace&) = delete;
  ScopedRowPlace& operator=(const ScopedRowPlace&) = delete;
};

// The table of the row being converted ("" outside a row).
std::wstring currentTable();
// The row being converted in words: "row 3 (clerk)", "row 12 of X$User row 2 (clerk)"; "" outside
// a row.
qx::String currentPlace();
// Forgets every row place, held-back row and reported failure (a new conversion).
void clearFindings();

}  // namespace mdconv

#endif  // MDCONV_SRC_FINDINGS_H_
