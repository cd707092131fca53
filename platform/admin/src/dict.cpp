// qxadm dict: load a dictionary from JSON, dump it as JSON, check its tables. Everything goes
// through the metadata component's interfaces, in-process, as the conversion uses them.
//
// The JSON shape (load reads what dump writes):
//   {"generation": 1, "secured": false,
//    "tables": {"X$File": [{"Xf$Id": 14, "Xf$Name": "CUSTOMER", ...}, ...], ...}}
// Tables are flat (a child row names its parent by identifier); integers are numbers, texts
// and streams strings, records {"hex": "..."}; a text or stream that is not UTF-8 is written
// as {"hex": "..."} too. A column left out keeps the component's default (identifiers: the next
// free one). The rows the dictionary writes about itself (X$File rows with Xf$Flags 16 and
// their X$Field rows) are not dumped: load makes them again.
//
// This file takes the command; each command is in its own file (dict_load.cpp, dict_dump.cpp,
// dict_check.cpp, dict_plan.cpp; dict diff in dict_diff.cpp), what they share in dict_shared.h.
#include <string>

#include "dict_shared.h"

namespace qxadm {

int RunDict(const Args& args, Io& io) {
  try {
    return runGroupCommand(args, io, dict::kDictUsage,
                           {{"load", dict::load},
                            {"dump", dict::dump},
                            {"check", dict::check},
                            {"plan", dict::plan}});
  } catch (const dict::DictError& e) {
    return failure(io, e.message);
  } catch (const xdo::XdoError& e) {
    return failure(io, "unexpected value (error " + std::to_string(e.getErrorCode()) + ")");
  }
}

}  // namespace qxadm
