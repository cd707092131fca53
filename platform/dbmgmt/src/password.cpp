/*
 * Derives password hashes with a random salt and checks a password by deriving again with the
 * stored salt and iteration count, so a change to derive would stop existing hashes from matching.
 */
#include "password.h"

#include <errno.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <sys/random.h>

#include "qx/dbmgmt.h"

namespace qx::dbmgmt {

namespace {

std::vector<uint8_t> derive(const std::string& password, const std::vector<uint8_t>& salt,
                            uint32_t iterations) {
  std::vector<uint8_t> out(kHashSize);
  pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()), iterations,
                     salt.size(), salt.data(), out.size(), out.data());
  return out;
}

}  // namespace

int16_t randomBytes(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // goes on from what is done.
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return KR_E_NOMEM;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

int16_t hashPassword(const std::string& password, PasswordHash& out) {
  out.salt.assign(kSaltSize, 0);
  if (int16_t st = randomBytes(out.salt.data(), out.salt.size()); st != 0) return st;
  out.iterations = kPbkdf2Iterations;
  out.hash = derive(password, out.salt, out.iterations);
  return 0;
}

bool verifyPassword(const std::string& password, const PasswordHash& stored) {
  // The size check also keeps the comparison, which reads kHashSize bytes, inside the stored hash.
  if (stored.hash.size() != kHashSize || stored.salt.empty() || stored.iterations == 0)
    return false;
  std::vector<uint8_t> candidate = derive(password, stored.salt, stored.iterations);
  return memeql_sec(candidate.data(), stored.hash.data(), kHashSize) != 0;
}

}  // namespace qx::dbmgmt
