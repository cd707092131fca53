// Engine user passwords: salted PBKDF2-HMAC-SHA256 hashes (Nettle), never kept in the clear.
#ifndef QX_DBMGMT_PASSWORD_H_
#define QX_DBMGMT_PASSWORD_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace qx::dbmgmt {

constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;
// Iterations for new hashes; each stored hash keeps the count it was made with.
constexpr uint32_t kPbkdf2Iterations = 200000;

struct PasswordHash {
  std::vector<uint8_t> salt;
  std::vector<uint8_t> hash;
  uint32_t iterations = 0;
};

// Fills `out` with random bytes from the kernel. 0 or KR_E_NOMEM.
int16_t randomBytes(uint8_t* out, size_t size);
// A new hash of `password` with a fresh salt. 0 or a negative status.
int16_t hashPassword(const std::string& password, PasswordHash& out);
// Whether `password` matches `stored`; the comparison takes the same time for every mismatch.
bool verifyPassword(const std::string& password, const PasswordHash& stored);

}  // namespace qx::dbmgmt

#endif  // QX_DBMGMT_PASSWORD_H_
