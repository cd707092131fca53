// The plan of a conversion: what `krmdconv -o GEN` would do with a dictionary, found by running
// the conversion's own code into a scratch directory outside the dictionary directory (nothing is
// written to the dictionary directory, the database is not asked or switched).
//
//   mdconv::ConversionPlan plan;
//   int32_t status = mdconv::planConversion(2, "/srv/qx/sales", &plan);
//
// The rows the plan reports left out or dangling are the rows the conversion reports, with the
// same texts. Not thread-safe (it uses the conversion's process-wide switches); throws nothing.
#ifndef MDCONV_PLAN_H_
#define MDCONV_PLAN_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace mdconv {

struct PlanTable {
  uint64_t read = 0;     // source rows the conversion reads
  uint64_t written = 0;  // rows it writes into the new table (rights of views and procedures
                         // included)
  uint64_t passedOver = 0;  // the dictionary's own rows and rows refused as already there
  uint64_t leftOut = 0;     // rows the target cannot hold (each one in `findings`)
  // Rows the new table holds: those written and those the new dictionary enters about itself;
  // what `qxadm dict check` counts in the dictionary the run makes.
  uint64_t holds = 0;
};

// One line the conversion would log, with its catalogue number (-32 a row left out, -54 the rows
// that went with it, -75 and -76 many rows left out for reasons of one kind, -33 the count of
// rows left out, -74 a row flagged as a table of the dictionary carried across; a failure's
// number when it would fail).
struct PlanFinding {
  int32_t message = 0;
  std::string text;  // UTF-8
  bool grouped = false;  // a row told within a -75 line, not on a line of its own
  bool summary = false;  // a -75 or -76 line, which tells rows listed on their own as well
};

// A database the engine catalogue keeps on the dictionary directory.
struct PlanDatabase {
  std::string name;
  int generation = 0;  // the generation it uses now
  bool secured = false;
};

struct ConversionPlan {
  int sourceGeneration = 0;
  int targetGeneration = 0;
  // The security the run would give the new dictionary: the engine's for the database on the
  // directory (securityFromEngine), else the source dictionary's own flag.
  bool secured = false;
  bool securityFromEngine = false;
  std::vector<PlanDatabase> databases;  // registered on the directory, read from the catalogue
  std::string catalogueFailure;         // why the catalogue could not be read ("" when it was)
  std::map<std::string, PlanTable> tables;  // by table name ("X$File")
  std::vector<PlanFinding> findings;
  uint64_t leftOut = 0;
  uint64_t dangling = 0;  // of those, rows left out for a reference that names nothing
  // The conversion would fail (the plan ran): its status and the line saying why.
  int32_t failure = 0;
  std::string failureText;
  // Files of the target generation in the directory (the conversion would refuse with -13), and
  // build directories of stopped runs (the conversion would remove them first).
  std::vector<std::string> existingTarget;
  std::vector<std::string> leftovers;
  bool cryptoProvider = false;
  uint64_t bytesNeeded = 0;  // the new dictionary's files
  uint64_t bytesFree = 0;    // free for this user on the dictionary directory's file system
  uint64_t filesNeeded = 0;  // inodes the build takes there (its directory and files)
  uint64_t inodesFree = 0;
  // What in the directory's place would make the run fail before or while it writes (not
  // writable, a read-only file system, too little space or too few inodes, a path too long),
  // one sentence each.
  std::vector<std::string> obstacles;

  // Something the dictionary holds would not arrive in the new dictionary as it is.
  bool losesSomething() const {
    return leftOut != 0 || dangling != 0 || failure != 0 || !existingTarget.empty() ||
           !obstacles.empty();
  }
};

// Plans the conversion of the dictionary in `dir` (narrow bytes, the default encoding) to
// generation `targetGen` (1 or 2). 0 with the plan; a negative status when no plan can be made
// (no source dictionary, no scratch directory), with the reason in plan->failureText.
int32_t planConversion(int32_t targetGen, const std::string& dir, ConversionPlan* plan);

}  // namespace mdconv

#endif  // MDCONV_PLAN_H_
