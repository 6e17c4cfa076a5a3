/*
 * Checks that the process attribute catalog is read once, from QY_ATTRLIB ahead of ATTRLIB, and
 * that later calls return the same catalog.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "WSQL_Catalog.h"

namespace {

TEST(ProcessCatalogTest, BuiltOnceFromTheAttributeLibrary) {
  // QY_ATTRLIB wins over ATTRLIB.
  setenv("ATTRLIB", "/nonexistent", 1);
  setenv("QY_ATTRLIB", WEBSVC_FIXTURES "/yqza610", 1);
  WSQL_Catalog* catalog = getAttributeCatalog();
  ASSERT_NE(catalog, nullptr);
  EXPECT_NE(catalog->GetTable("PAY00.PAY0046600"), nullptr);
  EXPECT_EQ(catalog->NumTables(), 2);
  // Later calls do not read again.
  setenv("QY_ATTRLIB", WEBSVC_FIXTURES "/catalog", 1);
  EXPECT_EQ(getAttributeCatalog(), catalog);
  // A table from the second folder is absent, so the catalog was not read again after QY_ATTRLIB
  // changed.
  EXPECT_EQ(catalog->GetTable("DEMO.APPLDATA"), nullptr);
}

}  // namespace
