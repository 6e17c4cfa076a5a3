// Table getters of CARMAnalyzer. The inner getters REQUIRE the analyzer
// mutex; the public ones take it.
#include <cstring>
#include <memory>
#include <new>

#include "AnalyzerSettings.h"
#include "CARMAnalyzer.h"
#include "CApplicationTable.h"
#include "CClientApplicationTable.h"
#include "CClientTable.h"
#include "CClientTransactionTable.h"
#include "CLog.h"
#include "OriginNode.h"
#include "CSubTransactionTable.h"
#include "RowText.h"
#include "Z6ColumnInfo.h"
#include "qkv1.h"

namespace {

// Converts the nodes of the subtree at `element` into rows: the node first,
// then the subtree right of it, then the one left of it. `index` counts the
// rows written; no more than `limit` are.
template <class Node, class Row>
void collectTreeNodes(CvqzLockedAVLTree* tree, CvqzTreeElement* element, Row* out, int32_t& index,
                      int32_t limit) {
  // The walk is pre-order with the right subtree before the left, so row order follows the tree's
  // shape, not key order. The limit check stops writing at the array's end even if the walk yields
  // more nodes than the count promised.
  if (element == nullptr || index >= limit) return;
  static_cast<Node*>(element)->toRow(&out[index++]);
  collectTreeNodes<Node>(tree, tree->rightOf(element), out, index, limit);
  collectTreeNodes<Node>(tree, tree->leftOf(element), out, index, limit);
}

template <class Node, class Row>
int32_t collectTree(CvqzLockedAVLTree* tree, Row* out, int32_t size) {
  // A shortfall is logged. The returned count is what was actually written, and unwritten slots
  // keep their value-initialized contents.
  int32_t index = 0;
  if (tree != nullptr) collectTreeNodes<Node>(tree, tree->root(), out, index, size);
  if (index != size) CLog::error("ERROR: Copy'd %d nodes from tree of size[%d]", index, size);
  return index;
}

// The current interval's rows of one tree, followed (unless `noHistory`) by
// the stored rows of the n periods before `period`.
template <class Node, class Row>
Row* intervalRows(const char* name, CvqzLockedAVLTree* tree, const FILE_LIST_NODE* list,
                  int32_t period, int32_t n, int32_t sampleType, int32_t& count, bool noHistory) {
  // Sample types other than 3 give null and a count of 0. History is asked for from the period one
  // interval before `period`, over n periods. The array holds tree rows, then stored rows. For 4
  // nodes and 10 stored rows it has 14 slots; the stored rows start at slot 4 (or at the collected
  // count if fewer were copied), and count is 14. With no nodes and no history the result is still
  // a non-null empty array.
  CLog::enter(64, "%s(%d,--,%d)", name, sampleType, noHistory ? 1 : 0);
  count = 0;
  if (sampleType != CARMAnalyzer::SAMPLE_TYPE_DEMAND) return nullptr;
  const int32_t previous = period - CAnalyzer::intervalSeconds();
  const int32_t h =
      noHistory ? 0 : CAnalyzer::calc_summary_rowcount(previous, list, sizeof(Row), n);
  const int32_t c = tree != nullptr ? tree->count() : 0;
  // The trailing () value-initializes the array, so slots filled neither from the tree nor from
  // the files are zero.
  Row* rows = new Row[static_cast<size_t>(c) + h]();
  const int32_t collected = collectTree<Node>(tree, rows, c);
  int32_t stored = 0;
  // Stored rows are loaded only when history exists. `stored` is what the load reports, which may
  // be below h.
  if (h > 0)
    stored = CAnalyzer::summary_data_load(rows + collected, previous, list, sizeof(Row), h, n);
  count = collected + stored;
  CLog::exit(64, "%s(%d,%d)", name, sampleType, count);
  return rows;
}

// Merges stored interval rows into a tree of summary keys.
template <class SumNode, class Row>
void mergeRows(CvqzLockedAVLTree* tree, const Row* rows, int32_t count, const char* addName) {
  // Rows with the same summary key are folded into one node by mergeRow. The key is a stack node
  // used only for the lookup. A node the tree rejects is deleted, and logged only when addName is
  // given.
  for (int32_t i = 0; i < count; ++i) {
    SumNode key(rows[i]);
    SumNode* node = static_cast<SumNode*>(tree->find(&key));
    if (node != nullptr) {
      node->mergeRow(rows[i]);
      continue;
    }
    node = new SumNode(rows[i]);
    node->setOwned(true);
    if (!tree->insert(node)) {
      delete node;
      if (addName != nullptr) CLog::error("%s unable to add node to tree!", addName);
    }
  }
}

// Summary rows of the interval rows `source` (freed here).
template <class SumNode, class Row, class OutRow>
OutRow* summaryRows(const char* name, Row* source, int32_t sourceCount, int32_t sampleType,
                    int32_t& count, const char* presentLine, const char* absentLine,
                    const char* addName) {
  // The summary tree is local to this call. The source array is freed whether or not it had rows.
  CvqzLockedAVLTree tree(0, false);
  CLog::enter(64, "%s(%d,--)", name, sampleType);
  count = 0;
  if (source != nullptr && sourceCount > 0) {
    CLog::max(presentLine, name);
    mergeRows<SumNode>(&tree, source, sourceCount, addName);
  } else {
    CLog::max(absentLine, name);
  }
  delete[] source;
  OutRow* rows = nullptr;
  const int32_t nodes = tree.count();
  // Only a non-empty tree yields an array. Its size is the node count, and count is what
  // collectTree copied; otherwise the result is null with a count of 0.
  if (nodes >= 1) {
    rows = new OutRow[nodes]();
    count = collectTree<SumNode>(&tree, rows, nodes);
  }
  CLog::exit(64, "%s(%d,%d)", name, sampleType, count);
  return rows;
}

template <class Row>
void stampSampleTime(Row* rows, int32_t count, time_t now) {
  // A null array stamps nothing, whatever count says.
  for (int32_t i = 0; rows != nullptr && i < count; ++i) formatTimestamp(now, rows[i].sampletime);
}

// Copies every column of `to` from the column of the same name in `from`.
void convertByColumns(const Z6TableLayout& from, const char* source, const Z6TableLayout& to,
                      char* target) {
  // For each target column, the first source column with the same name is copied, using both
  // offsets and the target column's length. A target column with no namesake keeps its prior
  // bytes, which the callers' value-initialized arrays make zero.
  for (int i = 0; i < to.columnCount; ++i) {
    const Z6ColumnInfo& column = to.columns[i];
    for (int j = 0; j < from.columnCount; ++j) {
      if (std::strcmp(from.columns[j].name, column.name) != 0) continue;
      std::memcpy(target + column.offset, source + from.columns[j].offset,
                  static_cast<size_t>(column.length));
      break;
    }
  }
}

}  // namespace

// Builds an APPCS row from an APPOT row by matching column names in the two layouts.
void convertAppotToAppcs(const tblappot_t& from, tblappcs_t* to) {
  convertByColumns(kZ6APPOTLayout, reinterpret_cast<const char*>(&from), kZ6APPCSLayout,
                   reinterpret_cast<char*>(to));
}

void convertTxotToTxcs(const tbltxot_t& from, tbltxcs_t* to) {
  convertByColumns(kZ6TXOTLayout, reinterpret_cast<const char*>(&from), kZ6TXCSLayout,
                   reinterpret_cast<char*>(to));
}

// ---- inner interval getters ----

tblappot_t* CARMAnalyzer::i_get_tblappot(int32_t sampleType, int32_t& count, bool noHistory) {
  // While a cache is active, _trees and _currentPeriodStart belong to the cached period, so these
  // getters read that period and its history.
  return intervalRows<CApplicationTable, tblappot_t>(
      "CARMAnalyzer::i_get_tblappot", _trees[AOT], _odiLists[ODI_APPOT], _currentPeriodStart,
      historySpan(), sampleType, count, noHistory);
}

tblclntot_t* CARMAnalyzer::i_get_tblclntot(int32_t sampleType, int32_t& count, bool noHistory) {
  return intervalRows<CClientTable, tblclntot_t>(
      "CARMAnalyzer::i_get_tblclntot", _trees[CCOT], _odiLists[ODI_CLNTOT], _currentPeriodStart,
      historySpan(), sampleType, count, noHistory);
}

tbltxot_t* CARMAnalyzer::i_get_tbltxot(int32_t sampleType, int32_t& count, bool noHistory) {
  return intervalRows<CClientTransactionTable, tbltxot_t>(
      "CARMAnalyzer::i_get_tbltxot", _trees[CTOT], _odiLists[ODI_TXOT], _currentPeriodStart,
      historySpan(), sampleType, count, noHistory);
}

tblclntappot_t* CARMAnalyzer::i_get_tblclntappot(int32_t sampleType, int32_t& count,
                                                 bool noHistory) {
  return intervalRows<CClientApplicationTable, tblclntappot_t>(
      "CARMAnalyzer::i_get_tblclntappot", _trees[CAOT], _odiLists[ODI_CLNTAPPOT],
      _currentPeriodStart, historySpan(), sampleType, count, noHistory);
}

tblsubtxot_t* CARMAnalyzer::i_get_tblsubtxot(int32_t sampleType, int32_t& count, bool noHistory) {
  return intervalRows<CSubTransactionTable, tblsubtxot_t>(
      "CARMAnalyzer::i_get_tblsubtxot", _trees[CSTOT], _odiLists[ODI_SUBTXOT],
      _currentPeriodStart, historySpan(), sampleType, count, noHistory);
}

// ---- inner instance getters ----

namespace {

template <class Row>
Row* instanceRows(const char* name, const FILE_LIST_NODE* list, int32_t period, int32_t n,
                  int32_t sampleType, int32_t& count) {
  count = 0;
  if (sampleType != CARMAnalyzer::SAMPLE_TYPE_DEMAND) return nullptr;
  const int32_t rows = CAnalyzer::calc_summary_rowcount(period, list, sizeof(Row), n);
  if (rows < 1) return nullptr;
  // nothrow new returns null on failure instead of throwing, so the getter can log and return
  // null.
  Row* array = new (std::nothrow) Row[rows]();
  if (array == nullptr) {
    CLog::error("%s, Failed to allocate memory to return %d rows.", name, rows);
    return nullptr;
  }
  count = CAnalyzer::summary_data_load(array, period, list, sizeof(Row), rows, n);
  return array;
}

}  // namespace

// Instance rows come only from stored files, counted from the current period over the history
// span, with no tree part. An allocation failure is logged and gives null with a count of 0.
tbltxins_t* CARMAnalyzer::i_get_tbltxins(int32_t sampleType, int32_t& count) {
  return instanceRows<tbltxins_t>("CARMAnalyzer::i_get_tbltxins", _odiLists[ODI_TXINS],
                                  _currentPeriodStart, historySpan(), sampleType, count);
}

tblsubtxins_t* CARMAnalyzer::i_get_tblsubtxins(int32_t sampleType, int32_t& count) {
  return instanceRows<tblsubtxins_t>("CARMAnalyzer::i_get_tblsubtxins", _odiLists[ODI_SUBTXINS],
                                     _currentPeriodStart, historySpan(), sampleType, count);
}

// ---- inner summary getters ----

tblappsm_t* CARMAnalyzer::i_get_tblappsm(int32_t sampleType, int32_t& count) {
  // Summary rows merge the current interval with its history (noHistory false). summaryRows frees
  // the interval rows.
  int32_t sourceCount = 0;
  tblappot_t* source = i_get_tblappot(sampleType, sourceCount, false);
  return summaryRows<CApplicationSummaryTable, tblappot_t, tblappsm_t>(
      "CARMAnalyzer::i_get_tblappsm", source, sourceCount, sampleType, count, "%s, data present.",
      "%s, no data.", "add_tblappot_data(...)");
}

tblclntapp_t* CARMAnalyzer::i_get_tblclntapp(int32_t sampleType, int32_t& count) {
  int32_t sourceCount = 0;
  tblclntappot_t* source = i_get_tblclntappot(sampleType, sourceCount, false);
  return summaryRows<CClientApplicationSummaryTable, tblclntappot_t, tblclntapp_t>(
      "CARMAnalyzer::i_get_tblclntapp", source, sourceCount, sampleType, count,
      "%s, current data present.", "%s, no current data.", "add_tblclntapp_data(...)");
}

tblclntsm_t* CARMAnalyzer::i_get_tblclntsm(int32_t sampleType, int32_t& count) {
  int32_t sourceCount = 0;
  tblclntot_t* source = i_get_tblclntot(sampleType, sourceCount, false);
  return summaryRows<CClientSummaryTable, tblclntot_t, tblclntsm_t>(
      "CARMAnalyzer::i_get_tblclntsm", source, sourceCount, sampleType, count,
      "%s, current data present.", "%s, no current data.", "add_tblclntsm_data(...)");
}

tbltxsm_t* CARMAnalyzer::i_get_tbltxsm(int32_t sampleType, int32_t& count) {
  int32_t sourceCount = 0;
  tbltxot_t* source = i_get_tbltxot(sampleType, sourceCount, false);
  // add_tbltxsm_data drops a row it cannot add without a trace line.
  return summaryRows<CClientTransactionSummaryTable, tbltxot_t, tbltxsm_t>(
      "CARMAnalyzer::i_get_tbltxsm", source, sourceCount, sampleType, count,
      "%s, current data present.", "%s, no current data.", nullptr);
}

tblsubtxsm_t* CARMAnalyzer::i_get_tblsubtxsm(int32_t sampleType, int32_t& count) {
  int32_t sourceCount = 0;
  tblsubtxot_t* source = i_get_tblsubtxot(sampleType, sourceCount, false);
  return summaryRows<CSubTransactionSummaryTable, tblsubtxot_t, tblsubtxsm_t>(
      "CARMAnalyzer::i_get_tblsubtxsm", source, sourceCount, sampleType, count,
      "%s, data present.", "%s, no data.", "add_tblsubtxot_data(...)");
}

// ---- public getters ----

namespace {

// Runs `fetch` under `mutex` and stamps every row it returns with the time
// of the call, taken before the lock.
template <class Fetch>
auto stampedRows(CvqzMutex& mutex, int32_t& count, Fetch fetch) {
  // The time is read before the lock, so every row carries the moment of the call rather than that
  // of the lock's release. `count` is set inside fetch through its reference, and stamping runs
  // after the lock is dropped.
  const time_t now = QKV1_GetTime();
  decltype(fetch()) rows;
  {
    CvqzLockHolder hold(mutex);
    rows = fetch();
  }
  stampSampleTime(rows, count, now);
  return rows;
}

// The current interval's rows of `fetch` (no history) as CS rows, stamped
// with the time of the call; the interval rows are freed.
template <class CsRow, class Fetch, class Convert>
CsRow* currentRows(const char* name, CvqzMutex& mutex, int32_t sampleType, int32_t& count,
                   Fetch fetch, Convert convert) {
  // Conversion and stamping run outside the lock. A null interval array (a sample type other than
  // 3) gives null; an empty tree gives a non-null empty array.
  const time_t now = QKV1_GetTime();
  CLog::enter(64, "%s(%d,--)", name, sampleType);
  decltype(fetch()) interval;
  {
    CvqzLockHolder hold(mutex);
    interval = fetch();
  }
  CsRow* rows = nullptr;
  if (interval != nullptr) {
    // There is one CS row for each interval row, sized by the count the inner getter set.
    rows = new CsRow[static_cast<size_t>(count)]();
    for (int32_t i = 0; i < count; ++i) convert(interval[i], &rows[i]);
    stampSampleTime(rows, count, now);
    delete[] interval;
  }
  CLog::exit(64, "%s(%d,%d)", name, sampleType, count);
  return rows;
}

}  // namespace

tblappot_t* CARMAnalyzer::get_tblappot(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    // A pending cache is saved first. Its rows then reach the stored files this getter reads as
    // history, and the live trees and period are back in place before the read.
    saveCache();
    return i_get_tblappot(sampleType, count, false);
  });
}

tblclntot_t* CARMAnalyzer::get_tblclntot(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    saveCache();
    return i_get_tblclntot(sampleType, count, false);
  });
}

tbltxot_t* CARMAnalyzer::get_tbltxot(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    saveCache();
    return i_get_tbltxot(sampleType, count, false);
  });
}

tblsubtxot_t* CARMAnalyzer::get_tblsubtxot(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    saveCache();
    return i_get_tblsubtxot(sampleType, count, false);
  });
}

// The summary getters also save a pending cache first, since their source interval rows include
// history read from stored files.
tblappsm_t* CARMAnalyzer::get_tblappsm(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    saveCache();
    return i_get_tblappsm(sampleType, count);
  });
}

tblclntsm_t* CARMAnalyzer::get_tblclntsm(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    saveCache();
    return i_get_tblclntsm(sampleType, count);
  });
}

tblclntapp_t* CARMAnalyzer::get_tblclntapp(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    saveCache();
    return i_get_tblclntapp(sampleType, count);
  });
}

tbltxsm_t* CARMAnalyzer::get_tbltxsm(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    saveCache();
    return i_get_tbltxsm(sampleType, count);
  });
}

tblsubtxsm_t* CARMAnalyzer::get_tblsubtxsm(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    saveCache();
    return i_get_tblsubtxsm(sampleType, count);
  });
}

tbltxins_t* CARMAnalyzer::get_tbltxins(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    // The instance file is flushed before the stored instance rows are read.
    flushInstanceFile();
    return i_get_tbltxins(sampleType, count);
  });
}

tblsubtxins_t* CARMAnalyzer::get_tblsubtxins(int32_t sampleType, int32_t& count) {
  return stampedRows(_mutex, count, [&] {
    // The same applies to the sub-transaction instance file.
    flushSubInstanceFile();
    return i_get_tblsubtxins(sampleType, count);
  });
}

tblappcs_t* CARMAnalyzer::get_tblappcs(int32_t sampleType, int32_t& count) {
  return currentRows<tblappcs_t>(
      "CARMAnalyzer::get_tblappcs", _mutex, sampleType, count,
      [&] {
        saveCache();
        // No history is read: these rows cover the current interval only and are converted to CS
        // rows outside the lock.
        return i_get_tblappot(sampleType, count, true);
      },
      convertAppotToAppcs);
}

tbltxcs_t* CARMAnalyzer::get_tbltxcs(int32_t sampleType, int32_t& count) {
  return currentRows<tbltxcs_t>(
      "CARMAnalyzer::get_tbltxcs", _mutex, sampleType, count,
      [&] {
        saveCache();
        return i_get_tbltxot(sampleType, count, true);
      },
      convertTxotToTxcs);
}

// ---- pattern getters ----

tbltxptns_t* CARMAnalyzer::getTransactionPatterns(int32_t& count) {
  // Only the pattern list's own mutex is taken, inside the copy call, and never _mutex. A null
  // copy or a count of 0 or less gives null with a count of 0. Each row's timestamp and sampletime
  // both take the time read before the copy.
  static const char* const kName = "CARMAnalyzer::getTransactionPatterns";
  const time_t now = QKV1_GetTime();
  CLog::enter(64, "%s", kName);
  count = 0;
  // count is set by the copy call, and the unique_ptr holds the copy until the getter returns.
  std::unique_ptr<TRANSACTION_PATTERN[]> patterns(_patterns->copyTransactionPatterns(count));
  tbltxptns_t* rows = nullptr;
  if (patterns != nullptr && count > 0) {
    rows = new tbltxptns_t[count]();
    for (int32_t i = 0; i < count; ++i) {
      const TRANSACTION_PATTERN& p = patterns[i];
      tbltxptns_t& row = rows[i];
      // Text columns are filled blank-padded to their full width.
      copyBlankPadded(row.originnode, sizeof(row.originnode), OGX_GetOriginnode());
      formatTimestamp(now, row.timestamp);
      copyBlankPadded(row.applicatin, sizeof(row.applicatin), p.applicationName);
      copyBlankPadded(row.apppattern, sizeof(row.apppattern), p.applicationPattern);
      copyBlankPadded(row.transactn, sizeof(row.transactn), p.transactionName);
      copyBlankPadded(row.transpattn, sizeof(row.transpattn), p.transactionPattern);
      // Numeric pattern settings are copied as they are.
      row.aggapsuniq = p.aggregateAppsUniquely;
      row.aggtxsuniq = p.aggregateTxsUniquely;
      row.collinstcs = p.collectInstances;
      row.sampercent = p.samplePercent;
      row.importance = p.importance;
      formatTimestamp(now, row.sampletime);
      row.mrtthres = p.mrtThreshold;
    }
  } else {
    count = 0;
  }
  CLog::exit(64, "%s -- %d", kName, count);
  return rows;
}

// Built the same way as the transaction pattern rows, with one row per client pattern.
tblclntptns_t* CARMAnalyzer::getClientPatterns(int32_t& count) {
  static const char* const kName = "CARMAnalyzer::getClientPatterns";
  const time_t now = QKV1_GetTime();
  CLog::enter(64, "%s", kName);
  count = 0;
  std::unique_ptr<CLIENT_PATTERN[]> patterns(_patterns->copyClientPatterns(count));
  tblclntptns_t* rows = nullptr;
  if (patterns != nullptr && count > 0) {
    rows = new tblclntptns_t[count]();
    for (int32_t i = 0; i < count; ++i) {
      const CLIENT_PATTERN& p = patterns[i];
      tblclntptns_t& row = rows[i];
      copyBlankPadded(row.originnode, sizeof(row.originnode), OGX_GetOriginnode());
      formatTimestamp(now, row.timestamp);
      copyBlankPadded(row.clientna, sizeof(row.clientna), p.clientName);
      copyBlankPadded(row.clienthopt, sizeof(row.clienthopt), p.hostNamePattern);
      copyBlankPadded(row.clientppt, sizeof(row.clientppt), p.addressPattern);
      row.agguniqly = p.aggregateUniquely;
      formatTimestamp(now, row.sampletime);
    }
  } else {
    count = 0;
  }
  CLog::exit(64, "%s -- %d", kName, count);
  return rows;
}
