// What the conversion says about the rows it converts: where it is (the table and the row being
// converted, with its parents), and the findings it reports on the way: a row left out and why,
// the rows that went with it, the reason a step failed.
//
// Every finding is a numbered catalogue message with its placeholders. By default findings are
// logged as they come (the run's log); a caller that wants them as data (the plan of qxadm, the
// driver counting what it logs) installs its own sink, and a caller that shows a progress line
// names it to be wiped before each message. Both are installed around a conversion by those
// callers, which do not hold the conversion's state, and are used by the lines told outside one
// (the driver's checks of its arguments): they stay process-wide channels, like the log itself,
// each installed for a scope. One thread.
//
// What one conversion has told and holds back (the rows being converted, the rows left out not yet
// told, whether a failure was told) lives in its Findings, a member of its state: a new conversion
// starts with none of it.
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
#include <map>
#include <string>
#include <utility>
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

// A source row being converted: its table (the target's name, "X$Field"), its number among the
// rows read from that table (from 1; a child table's rows among those of their parent row) and
// the row itself, whose name (the value of its first column named "...$Name") is read only when
// the place is told.
struct RowPlace {
  std::wstring table;
  uint64_t number = 0;
  xdo::IDataItem* row = nullptr;  // not owned; lives longer than the place
};

// The findings of one conversion: the rows it is converting, the rows left out that it holds
// back, and whether it told the reason of a failure.
class Findings {
 public:
  // Reports the reason a step failed and remembers that it was told, so that the steps the
  // failure passes through on its way out do not tell it again. The rows left out so far are
  // told first.
  void reportFailure(int32_t code, std::initializer_list<qx::String> args = {});
  bool failureReported() const { return m_failureReported; }

  // Reports the row being converted as left out of the new dictionary: `reason` is the text of
  // reason message `why`. Held back until flushLeftOut.
  void reportRowLeftOut(int32_t why, const qx::String& reason);
  // Reports that `rows` rows of the child table `child` were left out with the row being
  // converted. Held back with that row when it was left out, else on their own.
  void reportRowsWithIt(const std::wstring& child, uint64_t rows);
  // Tells the rows held back (see above) and forgets them.
  void flushLeftOut();

  // The table of the row being converted ("" outside a row).
  std::wstring currentTable() const;
  // The row being converted in words: "row 3 (clerk)", "row 12 of X$User row 2 (clerk)"; ""
  // outside a row.
  qx::String currentPlace() const;

 private:
  friend class ScopedRowPlace;

  // A row left out, held back with the lines of the rows that went with it.
  struct HeldRow {
    std::wstring table;
    Finding row;                  // message -32, or -54 standing on its own (reason 0)
    std::vector<Finding> withIt;  // -54 lines
    std::map<std::wstring, uint64_t> childRows;
  };
  // Tells the held rows of one table and reason in one line (and one line for the rows that went
  // with them), each row reaching the sink as grouped.
  void deliverGroup(const std::pair<std::wstring, int32_t>& key, size_t count);

  bool m_failureReported = false;
  std::vector<RowPlace> m_places;  // the innermost last
  std::vector<HeldRow> m_held;
};

// Marks a row as being converted while it lives; rows of child tables nest inside their parent.
class ScopedRowPlace {
 public:
  ScopedRowPlace(Findings& findings, RowPlace place);
  ~ScopedRowPlace();
  ScopedRowPlace(const ScopedRowPlace&) = delete;
  ScopedRowPlace& operator=(const ScopedRowPlace&) = delete;

 private:
  Findings& m_findings;
};

}  // namespace mdconv

#endif  // MDCONV_SRC_FINDINGS_H_
