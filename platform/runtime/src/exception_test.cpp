/*
 * Checks the exception types and the helpers around result codes: the description and code an
 * exception carries, the words for a known code, the mapping from errno, and ResultCheck, which
 * turns failing codes into exceptions. The same code runs through all of them, since
 * ResultException builds its text from resultWords() unless it is given one.
 */
#include "qx/exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace qx {
namespace {

TEST(ExceptionTest, DescriptionAndResult) {
  Exception empty;
  EXPECT_EQ(empty.getResult(), QX_E_FAIL);
  EXPECT_TRUE(empty.getDescription().isEmpty());

  Exception described(String(L"caf\u00e9 failed"), QX_E_NOTFOUND);
  EXPECT_EQ(described.getResult(), QX_E_NOTFOUND);
  EXPECT_EQ(described.getDescription().str(), L"caf\u00e9 failed");
  // The expected bytes come from the same getBytes() call that what() makes, so the check does not
  // depend on one fixed encoding.
  EXPECT_STREQ(described.what(), String(L"caf\u00e9 failed").getBytes());
}

TEST(ExceptionTest, ResultExceptionDescribesItsCode) {
  ResultException known(QX_E_CLASSNOTREG);
  EXPECT_EQ(known.getResult(), QX_E_CLASSNOTREG);
  EXPECT_STREQ(known.what(), "error 0x80040154 (class not registered)");

  // Not in the table of known codes, so the text ends after the number.
  ResultException own(static_cast<QXRESULT>(0x807000F3));
  EXPECT_STREQ(own.what(), "error 0x807000F3");

  // A text of its own replaces the "error 0x..." form completely; the code is still kept.
  ResultException withText(QX_E_INVALIDARG, String(L"bad option"));
  EXPECT_EQ(withText.getResult(), QX_E_INVALIDARG);
  EXPECT_STREQ(withText.what(), "bad option");
}

// The causes a user must be able to tell apart keep their own code, and each code its words.
TEST(ExceptionTest, ErrnoBecomesACodeWithWords) {
  // Several errno values may share one code, as EACCES and EPERM do. EIO has no code of its own
  // and becomes the general failure.
  const struct {
    int error;
    QXRESULT code;
    const char* words;
  } cases[] = {
      {ENOENT, QX_E_NOTFOUND, "not found"},
      {EACCES, QX_E_ACCESSDENIED, "permission denied"},
      {EPERM, QX_E_ACCESSDENIED, "permission denied"},
      {EROFS, QX_E_READONLYFS, "read-only file system"},
      {ENOSPC, QX_E_DISKFULL, "no space or no inodes left on the file system"},
      {EDQUOT, QX_E_DISKFULL, "no space or no inodes left on the file system"},
      {ENOMEM, QX_E_OUTOFMEMORY, "out of memory"},
      {EIO, QX_E_FAIL, "general failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(resultFromErrno(c.error), c.code);
    ASSERT_NE(resultWords(c.code), nullptr);
    EXPECT_STREQ(resultWords(c.code), c.words);
  }
  EXPECT_EQ(resultWords(static_cast<QXRESULT>(0x807000F3)), nullptr);
}

// Failure is decided by the sign alone, so QX_S_FALSE passes. The check happens both on
// construction and on each assignment, which is why one object can be reused for a series of
// calls.
TEST(ExceptionTest, ResultCheckThrowsOnlyForNegativeCodes) {
  EXPECT_NO_THROW(ResultCheck(QX_S_OK));
  EXPECT_NO_THROW(ResultCheck(QX_S_FALSE));
  ResultCheck rc;
  rc = 0x00700001;  // a success with information passes through
  EXPECT_EQ(static_cast<QXRESULT>(rc), 0x00700001);
  try {
    rc = QX_E_OUTOFMEMORY;
    // Reached only if the assignment above did not throw.
    FAIL() << "no exception";
  } catch (const ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_OUTOFMEMORY);
  }
  // Every member of the family is caught as qx::Exception and as std::exception.
  EXPECT_THROW(ResultCheck(QX_E_FAIL), Exception);
  EXPECT_THROW(ResultCheck(QX_E_FAIL), std::exception);
}

}  // namespace
}  // namespace qx
