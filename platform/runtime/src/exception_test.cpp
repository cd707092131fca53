#include "qx/exception.h"

#include <gtest/gtest.h>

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
  EXPECT_STREQ(described.what(), String(L"caf\u00e9 failed").getBytes());
}

TEST(ExceptionTest, ResultExceptionDescribesItsCode) {
  ResultException known(QX_E_CLASSNOTREG);
  EXPECT_EQ(known.getResult(), QX_E_CLASSNOTREG);
  EXPECT_STREQ(known.what(), "error 0x80040154 (class not registered)");

  ResultException own(static_cast<QXRESULT>(0x807000F3));
  EXPECT_STREQ(own.what(), "error 0x807000F3");

  ResultException withText(QX_E_INVALIDARG, String(L"bad option"));
  EXPECT_EQ(withText.getResult(), QX_E_INVALIDARG);
  EXPECT_STREQ(withText.what(), "bad option");
}

TEST(ExceptionTest, ResultCheckThrowsOnlyForNegativeCodes) {
  EXPECT_NO_THROW(ResultCheck(QX_S_OK));
  EXPECT_NO_THROW(ResultCheck(QX_S_FALSE));
  ResultCheck rc;
  rc = 0x00700001;  // a success with information passes through
  EXPECT_EQ(static_cast<QXRESULT>(rc), 0x00700001);
  try {
    rc = QX_E_OUTOFMEMORY;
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
