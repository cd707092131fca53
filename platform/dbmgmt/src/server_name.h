// Which server names name this machine.
#ifndef QX_DBMGMT_SERVER_NAME_H_
#define QX_DBMGMT_SERVER_NAME_H_

namespace qx::dbmgmt {

// True for a loopback name ("localhost", "localhost.localdomain", "ip6-localhost",
// "ip6-loopback"), a 127.x.x.x address, "::1", or the host's own name; letter case is ignored.
// `hostName` stands in for the result of gethostname (tests); null asks the system.
bool isLocalServerName(const char* name, const char* hostName = nullptr);

}  // namespace qx::dbmgmt

#endif  // QX_DBMGMT_SERVER_NAME_H_
