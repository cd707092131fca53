// The provider as callers see it: created by prog id through the runtime, from the module.
#include "qxcsp/provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qx/component.h"
#include "qx/object.h"
#include "qx/testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A failure is only recorded here, because the ASSERT macros need a function returning void;
// callers therefore check the pointer themselves before using it.
qx::Ref<IQXCSPProvider> createProvider() {
  qx::Ref<IQXCSPProvider> provider;
  QXRESULT r =
      QXComCreateObjectByProgID(QXCSP_PROGID, nullptr, IID_IQXCSPProvider, provider.putVoid());
  EXPECT_EQ(r, 0);
  return provider;
}

// Offers a buffer much larger than the key, so that the size DeriveKey writes back, 16 bytes and
// not 1024, shows in the check and the rest can be cut off.
Bytes derive(IQXCSPProvider* provider, const std::string& material) {
  qx::Ref<IQXCSPKeyDerivation> kdf;
  EXPECT_EQ(provider->GetKeyDerivation(kdf.put()), 0);
  Bytes key(1024);
  CSPBlob out{static_cast<uint32_t>(key.size()), 0, key.data()};
  EXPECT_EQ(kdf->DeriveKey(QXCSP_KEY_BITS, &out, reinterpret_cast<const uint8_t*>(material.data()),
                           static_cast<uint32_t>(material.size())),
            0);
  EXPECT_EQ(out.size, QXCSP_KEY_BYTES);
  key.resize(QXCSP_KEY_BYTES);
  return key;
}

TEST(ProviderTest, CreatedByProgIdWithItsOperations) {
  qx::test::ScopedHome home;
  auto provider = createProvider();
  ASSERT_TRUE(provider);
  uint32_t value = 0;
  EXPECT_EQ(provider->GetFormatVersion(&value), 0);
  EXPECT_EQ(value, QXCSP_FORMAT_VERSION);
  EXPECT_EQ(provider->GetKeyBits(&value), 0);
  EXPECT_EQ(value, 128u);
  // 129 bytes and the marker make 130 raw bytes, and stuffing adds one.
  EXPECT_EQ(provider->GetCipherLength(QXCSP_MODE_PASSWORD_ENCRYPT, 129, &value), 0);
  EXPECT_EQ(value, 131u);
  EXPECT_EQ(provider->GetCipherLength(QXCSP_MODE_OWNER_ENCRYPT, 24, &value), 0);
  EXPECT_EQ(value, 24u);
  // The cipher core answers 0 for 25 bytes and for a deciphering mode, and the provider turns that
  // into an error.
  EXPECT_EQ(provider->GetCipherLength(QXCSP_MODE_OWNER_ENCRYPT, 25, &value), QX_E_INVALIDARG);
  EXPECT_EQ(provider->GetCipherLength(QXCSP_MODE_PASSWORD_DECRYPT, 8, &value), QX_E_INVALIDARG);

  qx::Ref<IQXCSPKeyDerivation> kdf;
  ASSERT_EQ(provider->GetKeyDerivation(kdf.put()), 0);
  EXPECT_EQ(kdf->GetIterationCount(&value), 0);
  EXPECT_EQ(value, QXCSP_KDF_ITERATIONS);
  EXPECT_EQ(kdf->GetMaxKeyBits(&value), 0);
  EXPECT_EQ(value, QXCSP_MAX_KEY_BITS);

  // Interfaces answer for themselves and for IQXUnknown only.
  qx::Ref<IQXUnknown> unknown;
  EXPECT_EQ(provider->QueryInterface(IID_IQXUnknown, unknown.putVoid()), 0);
  qx::Ref<IQXCSPCipher> notACipher;
  EXPECT_EQ(provider->QueryInterface(IID_IQXCSPCipher, notACipher.putVoid()), QX_E_NOINTERFACE);
}

TEST(ProviderTest, KeyDerivationChecksItsArguments) {
  qx::test::ScopedHome home;
  auto provider = createProvider();
  ASSERT_TRUE(provider);
  qx::Ref<IQXCSPKeyDerivation> kdf;
  ASSERT_EQ(provider->GetKeyDerivation(kdf.put()), 0);
  uint8_t material[2] = {1, 2};
  Bytes key(16);
  struct Case {
    const char* name;
    uint32_t bits;
    uint32_t room;
    bool nullMaterial;
    QXRESULT expected;
  };
  // Each failing row breaks one rule. 456 bits are 57 whole bytes with ample room, so only the
  // upper limit refuses them.
  const Case cases[] = {
      {"128 bits", 128, 16, false, 0},
      {"room short of the key", 128, 15, false, QX_E_INVALIDARG},
      {"not whole bytes", 127, 16, false, QX_E_INVALIDARG},
      {"zero bits", 0, 16, false, QX_E_INVALIDARG},
      {"beyond Blowfish", 456, 1024, false, QX_E_INVALIDARG},
      {"null material with a length", 128, 16, true, QX_E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At least one byte, so that the blob's data pointer is non-null and the result comes from the
    // rule under test.
    Bytes buffer(std::max<uint32_t>(c.room, 1));
    CSPBlob out{c.room, 0, buffer.data()};
    EXPECT_EQ(kdf->DeriveKey(c.bits, &out, c.nullMaterial ? nullptr : material, 2), c.expected);
  }
  EXPECT_EQ(kdf->DeriveKey(128, nullptr, material, 2), QX_E_POINTER);
  // A derived key is the same from the provider's two objects.
  EXPECT_EQ(derive(provider.get(), "0611202412::0930"), derive(provider.get(), "0611202412::0930"));
}

TEST(ProviderTest, CipherRoundTripAndArgumentChecks) {
  qx::test::ScopedHome home;
  auto provider = createProvider();
  ASSERT_TRUE(provider);
  Bytes key = derive(provider.get(), "0611202412::0930");

  qx::Ref<IQXCSPCipher> cipher;
  // Wrong flags, a key one byte short and a null key are refused in turn; each failure leaves the
  // pointer null, and the same one takes the good cipher afterwards.
  EXPECT_EQ(provider->CreateCipher(1, key.data(), 16, cipher.put()), QX_E_INVALIDARG);
  EXPECT_EQ(provider->CreateCipher(0, key.data(), 15, cipher.put()), QX_E_INVALIDARG);
  EXPECT_EQ(provider->CreateCipher(0, nullptr, 16, cipher.put()), QX_E_INVALIDARG);
  ASSERT_EQ(provider->CreateCipher(0, key.data(), 16, cipher.put()), 0);

  std::string password = "correct horse battery staple";
  Bytes plain(password.begin(), password.end());
  Bytes cipherText(137, 0xEE);
  CSPBlob in{static_cast<uint32_t>(plain.size()), QXCSP_MODE_PASSWORD_ENCRYPT, plain.data()};
  CSPBlob out{static_cast<uint32_t>(cipherText.size()), 0, cipherText.data()};
  ASSERT_EQ(cipher->Encrypt(&in, &out), 0);
  // 28 characters and the marker make 29 raw bytes, and stuffing adds one, giving 30.
  EXPECT_EQ(out.size, plain.size() + 2);
  EXPECT_EQ(std::memchr(cipherText.data(), 0, out.size), nullptr);

  Bytes back(129);
  // Only the out.size bytes that Encrypt produced are passed; the rest of the buffer is still
  // filler and would spoil the cipher text.
  CSPBlob cin{out.size, QXCSP_MODE_PASSWORD_DECRYPT, cipherText.data()};
  CSPBlob bout{static_cast<uint32_t>(back.size()), 0, back.data()};
  ASSERT_EQ(cipher->Decrypt(&cin, &bout), 0);
  back.resize(bout.size);
  EXPECT_EQ(back, plain);

  // The output size is left alone on failure; null blobs and data are refused.
  CSPBlob small{4, 0, cipherText.data()};
  // 30 bytes are needed and 4 offered. The buffer is the one that held the earlier cipher text,
  // which must not be relied on after this call, since output of a failed call doesn't count.
  EXPECT_EQ(cipher->Encrypt(&in, &small), QX_E_BUFFERTOOSMALL);
  EXPECT_EQ(small.size, 4u);
  EXPECT_EQ(cipher->Encrypt(nullptr, &out), QX_E_POINTER);
  // Size 8 with null data fails the blob check; with size 0 it would pass as an empty blob and
  // meet the room check instead.
  CSPBlob noData{8, 0, nullptr};
  EXPECT_EQ(cipher->Encrypt(&in, &noData), QX_E_POINTER);
}

TEST(ProviderTest, SwitchedOffInTheComponentTable) {
  qx::test::ScopedHome home;
  qx::test::writeFile(home.file("components.conf"), "Corvane.QXCSP = off\n");
  // Follows the write and precedes the creation, since earlier tests in the same process may
  // already have created the component.
  QXComFlushFactoryCache();
  qx::Ref<IQXCSPProvider> provider;
  EXPECT_EQ(
      QXComCreateObjectByProgID(QXCSP_PROGID, nullptr, IID_IQXCSPProvider, provider.putVoid()),
      QX_E_CLASSNOTREG);
  EXPECT_FALSE(provider);
}

}  // namespace
