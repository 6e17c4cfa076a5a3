// Helpers of the catalog tests: a catalog described as lines of text, and
// attribute files written into a temporary folder.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "WSQL_Catalog.h"

// One line per table in name order, "NAME[object]", then one per column,
// "  COLUMN attribute type scale" and " vale=vali" per enumeration entry.
inline std::vector<std::string> describe(WSQL_Catalog* catalog) {
  std::vector<std::string> out;
  QJX1_Cursor cursor;
  for (WSQL_Table* t = catalog->First(&cursor); t != nullptr; t = catalog->Next(&cursor)) {
    out.push_back(std::string(t->getTableName()) + "[" + t->getObjectName() + "]");
    websvc::LinkedListIter columns(t->getColumns());
    while (auto* c = static_cast<WSQL_Column*>(columns.Next())) {
      std::string line = std::string("  ") + c->getColumnName() + " " + c->getAttributeName() + " " +
                         std::to_string(c->getType()) + " " + std::to_string(c->getScale());
      if (c->getEnumeration() != nullptr) {
        websvc::LinkedListIter entries(c->getEnumeration());
        while (auto* e = static_cast<WSQL_Enum*>(entries.Next()))
          line += std::string(" ") + e->getVale() + "=" + e->getVali();
      }
      out.push_back(line);
    }
  }
  return out;
}

// A temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/websvcXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::string cmd = "rm -rf '" + path + "'";
    (void)!system(cmd.c_str());
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name, std::ios::binary) << text;
  }
  std::string path;
};
