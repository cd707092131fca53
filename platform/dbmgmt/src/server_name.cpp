/*
 * Compares a name with the loopback names, then tries it as an IPv4 and an IPv6 address, and only
 * a name that is neither reaches the comparison with the host's own name.
 */
#include "server_name.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

namespace qx::dbmgmt {

namespace {

// Host names are at most 255 bytes (HOST_NAME_MAX 64 on Linux, but DNS allows 255).
constexpr size_t kHostNameSize = 256;

constexpr const char* kLoopbackNames[] = {"localhost", "localhost.localdomain", "ip6-localhost",
                                          "ip6-loopback"};

}  // namespace

bool isLocalServerName(const char* name, const char* hostName) {
  if (!name || !*name) return false;
  for (const char* loopback : kLoopbackNames)
    if (strcasecmp(name, loopback) == 0) return true;

  in_addr v4{};
  if (inet_pton(AF_INET, name, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name, &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);

  char own[kHostNameSize] = {};
  if (!hostName) {
    if (gethostname(own, sizeof own - 1) != 0) return false;
    own[sizeof own - 1] = '\0';
    hostName = own;
  }
  return *hostName && strcasecmp(name, hostName) == 0;
}

}  // namespace qx::dbmgmt
