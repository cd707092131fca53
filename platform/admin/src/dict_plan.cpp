// qxadm dict plan: what krmdconv -o GEN would do with a dictionary, in words or as JSON.
#include <cstdio>
#include <ostream>
#include <string>

#include "dict_shared.h"
#include "mdconv/plan.h"
#include "qx/interrupt.h"
#include "qx/text.h"

namespace qxadm::dict {
namespace {

// Divides by 1024 until the value is below it or the last unit is reached: 1023 gives "1023
// bytes", 1536 gives "1.5 KiB", and 2048 TiB stays "2048.0 TiB". The largest uint64_t comes to
// 16777216.0 TiB, well within the buffer.
std::string sizeText(uint64_t bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return buf;
}

// The members come out in the order they are set here, as `json` keeps insertion order.
// "catalogueFailure" and "failure" are there just when they have something to tell; "wouldFail" is
// there in either case, so a reader can test that one.
json planJson(const std::string& dir, const mdconv::ConversionPlan& plan) {
  json doc;
  doc["directory"] = dir;
  doc["sourceGeneration"] = plan.sourceGeneration;
  doc["targetGeneration"] = plan.targetGeneration;
  doc["secured"] = plan.secured;
  doc["securityFromEngine"] = plan.securityFromEngine;
  // Made an array at once, so that a plan without databases gives [] and not null; `tables` and
  // `findings` below are started the same way.
  json databases = json::array();
  for (const mdconv::PlanDatabase& db : plan.databases)
    databases.push_back(
        {{"name", db.name}, {"generation", db.generation}, {"secured", db.secured}});
  doc["databases"] = databases;
  if (!plan.catalogueFailure.empty()) doc["catalogueFailure"] = plan.catalogueFailure;
  doc["obstacles"] = plan.obstacles;
  doc["filesNeeded"] = plan.filesNeeded;
  // Written as it stands, including the UINT64_MAX for which planText leaves the number out.
  doc["inodesFree"] = plan.inodesFree;
  json tables = json::object();
  for (const auto& [name, t] : plan.tables)
    tables[name] = {{"read", t.read},
                    {"written", t.written},
                    {"passedOver", t.passedOver},
                    {"leftOut", t.leftOut},
                    {"holds", t.holds}};
  doc["tables"] = tables;
  // Every row on its own, also those the text tells in one line with others.
  json findings = json::array();
  // A summary stands for several rows that are findings themselves, so listing it too would count
  // them twice. planText does the reverse: it prints the summaries and skips the grouped rows.
  for (const mdconv::PlanFinding& f : plan.findings)
    if (!f.summary) findings.push_back({{"message", f.message}, {"text", f.text}});
  doc["findings"] = findings;
  doc["leftOut"] = plan.leftOut;
  doc["dangling"] = plan.dangling;
  doc["wouldFail"] = plan.failure != 0;
  if (plan.failure != 0) doc["failure"] = plan.failureText;
  doc["existingTarget"] = plan.existingTarget;
  doc["leftovers"] = plan.leftovers;
  doc["cryptoProvider"] = plan.cryptoProvider;
  doc["bytesNeeded"] = plan.bytesNeeded;
  doc["bytesFree"] = plan.bytesFree;
  doc["losesSomething"] = plan.losesSomething();
  return doc;
}

// Writes the report from the databases down to a single outcome line at the end. Names and
// messages that may come from outside, such as the directory, go through escapeControls, so that
// control characters in them do not reach the terminal.
void planText(std::ostream& out, const std::string& dir, const mdconv::ConversionPlan& plan) {
  out << "Plan: the generation-" << plan.sourceGeneration << " dictionary in "
      << qx::escapeControls(dir) << " converted to generation " << plan.targetGeneration
      << (plan.secured ? " (secured" : " (not secured")
      << (plan.securityFromEngine ? ", as the engine keeps the database)"
                                  : ", as the dictionary says)")
      << "\n\n";
  // The failure is tested first: with an unreadable catalogue the list may be empty too, and the
  // second message would then claim that no database uses the directory.
  if (!plan.catalogueFailure.empty())
    out << "Databases: the engine catalogue cannot be read: "
        << qx::escapeControls(plan.catalogueFailure) << "\n";
  else if (plan.databases.empty())
    out << "Databases: the engine keeps no database on this directory; nothing would be "
           "switched.\n";
  for (const mdconv::PlanDatabase& db : plan.databases)
    out << "Database: " << qx::escapeControls(db.name) << " uses generation " << db.generation
        << (db.secured ? ", secured" : ", not secured") << "\n";
  out << "\nRows by table (read, written, passed over, left out; the new table holds):\n";
  for (const auto& [name, t] : plan.tables) {
    char line[128];
    // The casts match %llu on platforms where uint64_t is another type than unsigned long long. A
    // name too long for the buffer is cut by snprintf, not written past its end.
    std::snprintf(line, sizeof line, "  %-10s %8llu %8llu %8llu %8llu %8llu\n", name.c_str(),
                  static_cast<unsigned long long>(t.read),
                  static_cast<unsigned long long>(t.written),
                  static_cast<unsigned long long>(t.passedOver),
                  static_cast<unsigned long long>(t.leftOut),
                  static_cast<unsigned long long>(t.holds));
    out << line;
  }
  out << "Read: the rows of the source table, as dict check counts them; each is written, passed "
         "over or left out. Written: rows copied (and, in X$Rights, the rights rows made for views "
         "and procedures). Passed over: the dictionary's rows about its own tables, which the new "
         "dictionary enters itself, and rows already there. Left out: rows the target cannot "
         "hold, each named below. Holds: the rows written and the new dictionary's rows about its "
         "own tables, as dict check will count them.\n\n";
  // Both conditions are needed: a conversion that fails may have no findings, and the sentence
  // would then promise what does not happen.
  if (plan.findings.empty() && plan.failure == 0) out << "Every row would arrive as it is.\n";
  for (const mdconv::PlanFinding& f : plan.findings)
    if (!f.grouped) out << f.text << "\n";
  out << "\n";
  if (!plan.existingTarget.empty()) {
    std::string names;
    for (const std::string& n : plan.existingTarget) names += (names.empty() ? "" : ", ") + n;
    out << "Target: files of generation " << plan.targetGeneration
        << " already stand in the directory (" << names
        << "); the conversion would refuse to run (message -13).\n";
  } else {
    out << "Target: no file of generation " << plan.targetGeneration << " in the directory.\n";
  }
  if (!plan.leftovers.empty())
    out << "Leftovers of stopped runs: " << plan.leftovers.size()
        << " build directories; the conversion removes them first.\n";
  out << "Crypto provider: " << (plan.cryptoProvider ? "installed" : "not available") << "\n";
  out << "Disk: the new dictionary needs " << sizeText(plan.bytesNeeded) << " in "
      << plan.filesNeeded << " files; " << sizeText(plan.bytesFree) << " free";
  // UINT64_MAX marks that there is no number of free inodes to show.
  if (plan.inodesFree != UINT64_MAX) out << ", " << plan.inodesFree << " inodes free";
  out << ".\n";
  for (const std::string& obstacle : plan.obstacles)
    out << "Place: " << qx::escapeControls(obstacle) << ".\n";
  // The first case that holds gives the outcome, from the gravest down, so a plan with both a
  // failure and an existing target tells just the failure here; the target has its own line above.
  // Of several obstacles the first is repeated, as all are listed before.
  if (plan.failure != 0)
    out << "Outcome: the conversion would fail: " << qx::escapeControls(plan.failureText) << "\n";
  else if (!plan.obstacles.empty())
    out << "Outcome: the conversion would fail: " << qx::escapeControls(plan.obstacles.front())
        << "\n";
  else if (!plan.existingTarget.empty())
    out << "Outcome: the conversion would refuse to run: a target stands in the directory.\n";
  else if (plan.losesSomething())
    out << "Outcome: the conversion would not carry everything across as it is (see above).\n";
  else
    out << "Outcome: nothing would be lost.\n";
}

}  // namespace

// What krmdconv -o GEN would do with the dictionary in DIR; writes nothing there.
int plan(const Args& args, Io& io) {
  bool asJson = false;
  // The flag is taken out before the words are counted, so DIR and GEN are found at the same
  // positions with and without it.
  const Args rest = withoutFlag(args, "--json", &asJson);
  if (rest.size() != 2) return usageError(io, kDictUsage, "dict plan needs DIR GEN [--json]");
  const std::string& dir = rest[0];
  const int gen = rest[1] == "1" ? 1 : rest[1] == "2" ? 2 : 0;
  if (!gen) return usageError(io, kDictUsage, "GEN (the target generation) must be 1 or 2");
  if (!directoryFits(dir, io)) return kExitUsage;
  // SIGINT, SIGTERM and SIGHUP stop the plan's scratch conversion between rows; its scratch
  // copy is removed, one line says so, and the process ends by the signal.
  qx::InterruptScope interrupts;
  mdconv::ConversionPlan result;
  const QXRESULT r = mdconv::planConversion(gen, dir, &result);
  // Looked at before `r`, since a stopped conversion may also come back as a failure and would be
  // reported as a plan that cannot be made. A signal counts even when the plan was finished:
  // unlike a completed load, it leaves nothing worth keeping.
  if (interrupts.caught()) {
    io.err << "qxadm: dict plan was stopped by " << qx::signalName(qx::interruptSignal())
           << ": its scratch copy was removed, and nothing was written to "
           << qx::escapeControls(dir) << "\n";
    interrupts.endProcess();
  }
  if (r < 0) {
    failure(io, dir + ": no plan can be made: " + result.failureText);
    // Not the failure status, which a finished plan uses below to say that something would be
    // lost; a script can so tell "no plan" from "a plan with losses".
    return kExitUsage;
  }
  if (asJson)
    io.out << planJson(dir, result).dump(2) << "\n";
  else
    planText(io.out, dir, result);
  // The report is printed in both cases; the status repeats its verdict for scripts.
  return result.losesSomething() ? kExitFailure : kExitOk;
}

}  // namespace qxadm::dict
