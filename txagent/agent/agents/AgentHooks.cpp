// The six event forwarders the analyzer calls: each hands the rows to its
// table's EventArrived, which takes that table's manager lock (never the
// analyzer mutex, which the caller may hold). The rows stay the caller's.
#include "AgentHooks.h"

#include "ygwz6atb.h"
#include "ygwz6ctb.h"
#include "ygwz6sib.h"
#include "ygwz6sob.h"
#include "ygwz6tib.h"
#include "ygwz6ttb.h"

unsigned int EventArrived_tblappot(char* rows, int count) {
  return static_cast<unsigned int>(yz6_z6appot_manager::EventArrived(rows, count));
}
unsigned int EventArrived_tblclntot(char* rows, int count) {
  return static_cast<unsigned int>(yz6_z6clntot_manager::EventArrived(rows, count));
}
unsigned int EventArrived_tbltxot(char* rows, int count) {
  return static_cast<unsigned int>(yz6_z6txot_manager::EventArrived(rows, count));
}
unsigned int EventArrived_tblsubtxot(char* rows, int count) {
  return static_cast<unsigned int>(yz6_z6subtxot_manager::EventArrived(rows, count));
}
unsigned int EventArrived_tbltxins(char* rows, int count) {
  return static_cast<unsigned int>(yz6_z6txins_manager::EventArrived(rows, count));
}
unsigned int EventArrived_tblsubtxins(char* rows, int count) {
  return static_cast<unsigned int>(yz6_z6subtxins_manager::EventArrived(rows, count));
}
