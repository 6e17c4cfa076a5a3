#include "CClientTable.h"

#include <cstdio>
#include <string>

#include "RowText.h"

namespace {

constexpr size_t kName = 128;
constexpr size_t kAddress = 16;

char s_intervalText[8192];
char s_summaryText[8192];

const char* keep(char* buffer, size_t size, const std::string& text) {
  snprintf(buffer, size, "%s", text.c_str());
  return buffer;
}

// Sign of the first differing of IP address, host name and client name.
int compareKey(const char* ipA, const char* hostA, const char* clientA, const char* ipB,
               const char* hostB, const char* clientB) {
  int c = rowkey::compare(ipA, ipB, kAddress);
  if (c == 0) c = rowkey::compare(hostA, hostB, kName);
  if (c == 0) c = rowkey::compare(clientA, clientB, kName);
  return c;
}

std::string keyText(const char* ip, const char* client, const char* host) {
  return "IPAddress=" + std::string(ip) + "\n" + "ClientName=" + std::string(client) + "\n" +
         "Hostname=" + std::string(host) + "\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Interval key

CClientTable::CClientTable(const TRANSACTION_CLASS& transaction) {
  rowkey::copyFromTransaction(_clientName, kName, transaction.getClientName());
  rowkey::copyFromTransaction(_ipAddress, kAddress, transaction.getClientAddress());
  rowkey::copyFromTransaction(_hostName, kName, transaction.getClientHostName());
  rowkey::copyFromTransaction(_ipv6Address, kName, transaction.getHostAddressText());
  startFromTransaction(transaction, transaction.getMrtThreshold());
}

CClientTable::CClientTable(const TRANSACTION_CLASS& transaction, LookupKey)
    : CBaseTable(LookupKey{}) {
  rowkey::copyFromTransaction(_clientName, kName, transaction.getClientName());
  rowkey::copyFromTransaction(_ipAddress, kAddress, transaction.getClientAddress());
  rowkey::copyFromTransaction(_hostName, kName, transaction.getClientHostName());
  rowkey::copyFromTransaction(_ipv6Address, kName, transaction.getHostAddressText());
}

CClientTable::CClientTable(const tblclntot_t& row) {
  loadStoredRow(row, row.mrtthres, row.aggby);
  rowkey::copyFromIntervalRow(_clientName, kName, row.client);
  rowkey::copyFromIntervalRow(_ipAddress, kAddress, row.ip);
  rowkey::copyFromIntervalRow(_hostName, kName, row.hostname);
  rowkey::copyFromIntervalRow(_ipv6Address, kName, row.ipv6);
}

bool CClientTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientTable*>(&other);
  return o != nullptr && compareKey(_ipAddress, _hostName, _clientName, o->_ipAddress,
                                    o->_hostName, o->_clientName) == 0;
}

bool CClientTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientTable*>(&other);
  return o != nullptr && compareKey(_ipAddress, _hostName, _clientName, o->_ipAddress,
                                    o->_hostName, o->_clientName) > 0;
}

const char* CClientTable::print(int) {
  std::string text = keyText(_ipAddress, _clientName, _hostName);
  printCommonData(text);
  printQrwData(text);
  return keep(s_intervalText, sizeof s_intervalText, text);
}

void CClientTable::toRow(tblclntot_t* row) const {
  fillRow(row);
  copyBlankPadded(row->client, sizeof row->client, _clientName);
  copyBlankPadded(row->ip, sizeof row->ip, _ipAddress);
  copyBlankPadded(row->hostname, sizeof row->hostname, _hostName);
  copyBlankPadded(row->ipv6, sizeof row->ipv6, _ipv6Address);
  row->mrtthres = _common.mtrthres;
  row->aggby = _common.aggby;
  row->rank = rank(row->pcfail, row->pcslow, 99);
}

// ---------------------------------------------------------------------------
// Summary key

CClientSummaryTable::CClientSummaryTable(const tblclntot_t& row) {
  rowkey::copyFromSummaryRow(_clientName, kName, row.client);
  rowkey::copyFromSummaryRow(_ipAddress, kAddress, row.ip);
  rowkey::copyFromSummaryRow(_hostName, kName, row.hostname);
  rowkey::copyFromSummaryRow(_ipv6Address, kName, row.ipv6);
  startSummary(row, row.mrtthres, row.aggby, true);
}

void CClientSummaryTable::mergeRow(const tblclntot_t& row) {
  mergeStoredRow(row, row.mrtthres, true);
}

bool CClientSummaryTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientSummaryTable*>(&other);
  return o != nullptr && compareKey(_ipAddress, _hostName, _clientName, o->_ipAddress,
                                    o->_hostName, o->_clientName) == 0;
}

bool CClientSummaryTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientSummaryTable*>(&other);
  return o != nullptr && compareKey(_ipAddress, _hostName, _clientName, o->_ipAddress,
                                    o->_hostName, o->_clientName) > 0;
}

const char* CClientSummaryTable::print(int) {
  std::string text = keyText(_ipAddress, _clientName, _hostName);
  printCommonData(text);
  printQrwData(text);
  return keep(s_summaryText, sizeof s_summaryText, text);
}

void CClientSummaryTable::toRow(tblclntsm_t* row) const {
  fillRow(row);
  row->dintval = summarySeconds();
  copyBlankPadded(row->client, sizeof row->client, _clientName);
  copyBlankPadded(row->ip, sizeof row->ip, _ipAddress);
  copyBlankPadded(row->hostname, sizeof row->hostname, _hostName);
  copyBlankPadded(row->ipv6, sizeof row->ipv6, _ipv6Address);
  row->mrtthres = _common.mtrthres;
  row->aggby = _common.aggby;
  row->rank = rank(row->pcfail, row->pcslow, 99);
}
