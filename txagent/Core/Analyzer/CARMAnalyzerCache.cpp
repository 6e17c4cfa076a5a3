// Interval caches and the period change of CARMAnalyzer. Everything here
// REQUIRES the analyzer mutex.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "AnalyzerSettings.h"
#include "CARMAnalyzer.h"
#include "CApplicationTable.h"
#include "CClientApplicationTable.h"
#include "CClientTable.h"
#include "CClientTransactionTable.h"
#include "CLog.h"
#include "CODIFile.h"
#include "CSubTransactionTable.h"
#include "SendMessage.h"

namespace {

// Indexed by OdiKind: refreshODIFileLists stores the listing of pattern i in _odiLists[i], so this
// order must follow the enum.
const char* const kOdiPatterns[CARMAnalyzer::ODI_KINDS] = {
    "*_1_z6clntot.dat", "*_1_z6txot.dat",   "*_1_z6appot.dat",    "*_1_z6clntappot.dat",
    "*_1_z6txins.dat",  "*_1_z6subtxot.dat", "*_1_z6subtxins.dat",
};

// Inserts a node built from each stored row; a row whose node cannot be
// inserted (a duplicate key) is traced and skipped.
template <class Node, class Row>
void loadTree(CvqzLockedAVLTree* tree, const Row* rows, int32_t count, const char* error) {
  // A null tree or row array loads nothing. Only nodes the tree accepts are kept; a refused one is
  // deleted here.
  if (tree == nullptr || rows == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    Node* node = new Node(rows[i]);
    node->setOwned(true);
    if (!tree->insert(node)) {
      delete node;
      CLog::min("%s", error);
    }
  }
}

// The stored rows of one period of one kind.
template <class Row>
std::unique_ptr<Row[]> loadPeriodRows(int32_t period, const FILE_LIST_NODE* list, int32_t& count) {
  // A span of 1 counts only the rows stored for `period`. A count of 0 or less yields null, which
  // the callers' if-conditions skip. Otherwise count becomes the number of rows actually loaded,
  // which may be below the array size.
  count = CAnalyzer::calc_summary_rowcount(period, list, sizeof(Row), 1);
  if (count <= 0) return nullptr;
  std::unique_ptr<Row[]> rows(new Row[count]);
  count = CAnalyzer::summary_data_load(rows.get(), period, list, sizeof(Row), count, 1);
  return rows;
}

void loadAppotTree(CvqzLockedAVLTree* tree, const tblappot_t* rows, int32_t count) {
  loadTree<CApplicationTable>(tree, rows, count, "Error adding to APPOT tree!");
}
void loadClntotTree(CvqzLockedAVLTree* tree, const tblclntot_t* rows, int32_t count) {
  loadTree<CClientTable>(tree, rows, count, "Error adding to COT tree!");
}
void loadTxotTree(CvqzLockedAVLTree* tree, const tbltxot_t* rows, int32_t count) {
  loadTree<CClientTransactionTable>(tree, rows, count, "Error adding to TOT tree!");
}
void loadClntappotTree(CvqzLockedAVLTree* tree, const tblclntappot_t* rows, int32_t count) {
  loadTree<CClientApplicationTable>(tree, rows, count, "Error adding to CAOT tree!");
}
void loadSubtxotTree(CvqzLockedAVLTree* tree, const tblsubtxot_t* rows, int32_t count) {
  loadTree<CSubTransactionTable>(tree, rows, count, "Error adding to STOT tree!");
}

// The ODI directory without its trailing '/', so that listed paths carry a
// single separator.
std::string listingDirectory(const char* directory) {
  // Trailing slashes are stripped but a lone '/' is kept: "/odi//" becomes "/odi", and "/" stays
  // "/".
  std::string text = directory;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Late means s lies before the live period. That is _currentPeriodStart with no cache, and
// _referencePeriodStart while a cache has taken over _currentPeriodStart. With the live period at
// 600 and no cache, s = 450 is late and the trees of periodOf(450) are swapped in; a following s =
// 700 is not late and swaps the live trees back.
void CARMAnalyzer::routeTransaction(int32_t s) {
  const bool late = (!_cacheActive && s < _currentPeriodStart) ||
                    (_cacheActive && s < _referencePeriodStart.load());
  if (late) {
    const int32_t p = periodOf(s);
    if (!(_cacheActive && _cachePeriodStart == p)) {
      if (_cacheActive) deactivateCache();
      activateCache(s);
    }
    CLog::max("%s Processing transaction from a previous time period",
              "CARMAnalyzer::processTransaction(TRANSACTION_CLASS&)");
  } else if (_cacheActive) {
    deactivateCache();
  }
}

// A cache holding another period is saved, emptied and reloaded with the stored rows of p. The
// swap then puts the cache trees where aggregation and the inner getters look, parks the live
// trees in _cacheTrees, and marks the cache for a later save.
void CARMAnalyzer::activateCache(int32_t t) {
  if (_cacheActive) deactivateCache();
  const int32_t p = periodOf(t);
  CLog::max("Activating cache for interval[%d] where currentTimePeriod[%d]", p,
            _currentPeriodStart);
  if (_cachePeriodStart != p) {
    saveCache();
    destroyCache();
    loadCache(p);
  }
  for (int i = 0; i < TREE_KINDS; ++i) std::swap(_trees[i], _cacheTrees[i]);
  _referencePeriodStart = _currentPeriodStart;
  _currentPeriodStart = _cachePeriodStart;
  _cacheActive = true;
  _savePending = true;
}

// Without an active cache the swap would park the live trees, so the call only logs. Otherwise the
// live trees and the live period come back and both instance files are closed.
void CARMAnalyzer::deactivateCache() {
  CLog::max("Deactivating cache for interval[%d] where currentTimePeriod[%d]", _cachePeriodStart,
            _currentPeriodStart);
  if (!_cacheActive) {
    CLog::error("Error: Attempting to deactivate cache when one is not active");
    return;
  }
  for (int i = 0; i < TREE_KINDS; ++i) std::swap(_trees[i], _cacheTrees[i]);
  closeSubInstanceFile();
  closeInstanceFile();
  _currentPeriodStart = _referencePeriodStart.load();
  _cacheActive = false;
}

// Each cache tree is emptied first, so a kind with no stored rows for p stays empty. Tree and ODI
// indexes differ (AOT takes ODI_APPOT, CCOT takes ODI_CLNTOT), so each pair is spelled out.
void CARMAnalyzer::loadCache(int32_t p) {
  CLog::max("Loading cache for interval[%d]", p);
  for (CvqzLockedAVLTree*& tree : _cacheTrees) {
    delete tree;
    tree = new CvqzLockedAVLTree(0, false);
  }
  int32_t count = 0;
  if (auto rows = loadPeriodRows<tblappot_t>(p, _odiLists[ODI_APPOT], count))
    loadAppotTree(_cacheTrees[AOT], rows.get(), count);
  if (auto rows = loadPeriodRows<tblclntot_t>(p, _odiLists[ODI_CLNTOT], count))
    loadClntotTree(_cacheTrees[CCOT], rows.get(), count);
  if (auto rows = loadPeriodRows<tbltxot_t>(p, _odiLists[ODI_TXOT], count))
    loadTxotTree(_cacheTrees[CTOT], rows.get(), count);
  if (auto rows = loadPeriodRows<tblclntappot_t>(p, _odiLists[ODI_CLNTAPPOT], count))
    loadClntappotTree(_cacheTrees[CAOT], rows.get(), count);
  if (auto rows = loadPeriodRows<tblsubtxot_t>(p, _odiLists[ODI_SUBTXOT], count))
    loadSubtxotTree(_cacheTrees[CSTOT], rows.get(), count);
  _cachePeriodStart = p;
}

void CARMAnalyzer::destroyCache() {
  // A period of 0 means no cache is loaded. Otherwise pending rows are written before the trees
  // are replaced.
  if (_cachePeriodStart == 0) return;
  CLog::max("Destroying cache for interval[%d]", _cachePeriodStart);
  saveCache();
  // The cache trees are never left missing: loadCache and the swaps expect
  // a tree of each kind.
  for (CvqzLockedAVLTree*& tree : _cacheTrees) {
    delete tree;
    tree = new CvqzLockedAVLTree(0, false);
  }
  _cachePeriodStart = 0;
}

// The inner getters read _trees and _currentPeriodStart, so an inactive cache is swapped in for
// the save and out after it; the call ends with the live trees in place. Because the cache is
// active during saveInterval, no history is sent for it.
void CARMAnalyzer::saveCache() {
  if (!_savePending) return;
  CLog::max("Saving cache for interval[%d]", _cachePeriodStart);
  if (!_cacheActive) activateCache(_cachePeriodStart);
  saveInterval(_cachePeriodStart);
  deactivateCache();
  _savePending = false;
}

namespace {

// Writes the interval rows of one tree as the ODI file of `period`.
template <class Row>
void writeRows(CAnalyzer& analyzer, Row* rows, int32_t count, int32_t period, const char* type) {
  // Null or empty results write no file, and the array is freed either way.
  if (rows != nullptr && count >= 1)
    analyzer.writeODIFile(rows, period, type, sizeof(Row), count);
  delete[] rows;
}

}  // namespace

// Rows are read from _trees without history. History is sent only when the live period is saved,
// and the first-send flag is cleared after its first use.
void CARMAnalyzer::saveAppotInterval(int32_t p) {
  int32_t count = 0;
  auto* rows = i_get_tblappot(SAMPLE_TYPE_DEMAND, count, true);
  writeRows(*this, rows, count, p, "z6appot");
  if (!_cacheActive) {
    sendHistoricalData(p, _odiLists[ODI_APPOT], _firstSendAppot, "tblappot");
    _firstSendAppot = false;
  }
}

void CARMAnalyzer::saveClntotInterval(int32_t p) {
  int32_t count = 0;
  auto* rows = i_get_tblclntot(SAMPLE_TYPE_DEMAND, count, true);
  writeRows(*this, rows, count, p, "z6clntot");
  if (!_cacheActive) {
    sendHistoricalData(p, _odiLists[ODI_CLNTOT], _firstSendClntot, "tblclntot");
    _firstSendClntot = false;
  }
}

void CARMAnalyzer::saveTxotInterval(int32_t p) {
  int32_t count = 0;
  auto* rows = i_get_tbltxot(SAMPLE_TYPE_DEMAND, count, true);
  writeRows(*this, rows, count, p, "z6txot");
  if (!_cacheActive) {
    sendHistoricalData(p, _odiLists[ODI_TXOT], _firstSendTxot, "tbltxot");
    _firstSendTxot = false;
  }
}

void CARMAnalyzer::saveSubtxotInterval(int32_t p) {
  int32_t count = 0;
  auto* rows = i_get_tblsubtxot(SAMPLE_TYPE_DEMAND, count, true);
  writeRows(*this, rows, count, p, "z6subtxot");
  if (!_cacheActive) {
    sendHistoricalData(p, _odiLists[ODI_SUBTXOT], _firstSendSubtxot, "tblsubtxot");
    _firstSendSubtxot = false;
  }
}

// Client-application rows get no history send. The lists are rebuilt last so that the files just
// written are seen by the getters and by later sends.
void CARMAnalyzer::saveInterval(int32_t p) {
  saveAppotInterval(p);
  saveClntotInterval(p);
  saveTxotInterval(p);
  int32_t count = 0;
  auto* rows = i_get_tblclntappot(SAMPLE_TYPE_DEMAND, count, true);
  writeRows(*this, rows, count, p, "z6clntappot");
  saveSubtxotInterval(p);
  refreshODIFileLists();
}

// A pending cache is written first, as in saveCache, and the live trees are restored. The ending
// period's rows are then written and, with no cache active, sent as history. After that the trees
// are emptied and the period advances.
void CARMAnalyzer::periodChange() {
  if (_savePending) {
    CLog::max("Saving cache for interval[%d]", _cachePeriodStart);
    if (!_cacheActive) activateCache(_cachePeriodStart);
    saveInterval(_cachePeriodStart);
    deactivateCache();
    _savePending = false;
  }
  if (_cacheActive) deactivateCache();
  if (_oldTransactionCount > 0) {
    char old[128];
    char total[128];
    std::snprintf(old, sizeof(old), "%d", _oldTransactionCount);
    std::snprintf(total, sizeof(total), "%d", _periodTransactionCount);
    icu::Formattable args[2] = {icu::Formattable(old), icu::Formattable(total)};
    sendMessage("OLD_TRANSACTIONS_WARNING", 5, args, 2, __FILE_NAME__, "CARMAnalyzer::Run", __LINE__);
  }
  _oldTransactionCount = 0;
  _periodTransactionCount = 0;
  saveInterval(_currentPeriodStart);
  resetTrees();
  setCurrentPeriod();
  ++_periodChanges;
  // Purging runs on every twelfth period change since the thread started. The lists are rebuilt
  // after it so that they name no removed file.
  if (_periodChanges % 12 == 0) purgeOldODIFiles();
  refreshODIFileLists();
}

// The replacement is built before the old tree is deleted.
void CARMAnalyzer::renewTree(CvqzLockedAVLTree*& tree) {
  CvqzLockedAVLTree* fresh = new CvqzLockedAVLTree(0, false);
  delete tree;
  tree = fresh;
}

void CARMAnalyzer::resetTrees() {
  renewTree(_trees[AOT]);
  renewTree(_trees[CCOT]);
  for (int kind : {CTOT, CAOT, CSTOT}) {
    delete _trees[kind];
    _trees[kind] = new CvqzLockedAVLTree(0, false);
  }
}

void CARMAnalyzer::freeODIFileLists() {
  for (FILE_LIST_NODE*& list : _odiLists) {
    freeFileListNodes(list);
    list = nullptr;
  }
}

// Old lists are freed first. With an empty directory every list stays null.
void CARMAnalyzer::refreshODIFileLists() {
  freeODIFileLists();
  if (getODIDirectory()[0] == '\0') return;
  const std::string directory = listingDirectory(getODIDirectory());
  for (int i = 0; i < ODI_KINDS; ++i) _odiLists[i] = listDirectory(directory.c_str(), kOdiPatterns[i]);
}

void CARMAnalyzer::purgeOldODIFiles() {
  // An empty directory would name files of the working directory.
  if (getODIDirectory()[0] == '\0') return;
  // Every .dat file is considered, not only the kinds in kOdiPatterns. The limit is the summary
  // interval times 3600 seconds. For 24 it is 86400, so a file whose period starts more than 86400
  // seconds before the current period is removed. 64-bit math keeps the product and the difference
  // from overflowing.
  FILE_LIST_NODE* list = listDirectory(listingDirectory(getODIDirectory()).c_str(), "*.dat");
  const int64_t limit = static_cast<int64_t>(getSummaryInterval()) * 3600;
  for (FILE_LIST_NODE* node = list; node != nullptr; node = node->next) {
    const int32_t period = getPeriodFromFileName(node->path);
    const int64_t age = static_cast<int64_t>(_currentPeriodStart) - period;
    CLog::max("File[%s] is %d seconds old", node->path, static_cast<int>(age));
    // A period of 0 means no time was read from the name, so the file is kept.
    if (period == 0) {
      CLog::min("Unable to get Time for file:%s", node->path);
      continue;
    }
    if (age > limit) {
      CLog::med("Removing old odi data table:%s", node->path);
      if (std::remove(node->path) != 0)
        CLog::error("Failed to remove old odi data table:%s", node->path);
    }
  }
  freeFileListNodes(list);
}
