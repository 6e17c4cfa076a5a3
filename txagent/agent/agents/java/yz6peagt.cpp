// The hand-written half of the Z6PBEVENT agent: script event rows of the Java
// side's PBEventRequest at every sample, and one process-wide dispatcher
// thread, started by the first sample-type-4 request, that pushes the Java
// side's events as they happen.
#include <mutex>

#include <pthread.h>

#include "JavaFedAgent.h"
#include "PBEventDispatcher.h"
#include "qtr1.h"
#include "ygwz6peb.h"

QTR1_UNIT(nullptr, nullptr);

namespace {

const z6java::JavaFedTable kEvents = {"PBEventRequest", true, false, true, false, true, false};

std::mutex dispatcherMutex;       // makes the test and the start one step
pthread_t dispatcherThread{};     // zero until started; never reset
bool dispatcherStarted = false;   // guarded by dispatcherMutex
pthread_attr_t dispatcherAttr;    // process-wide, left in its initial state
std::once_flag dispatcherAttrOnce;

// The row of the bridge's current event; text columns at their width.
void fillEventRow(SimpleJNI& bridge, tblpbevent_t& row) {
  z6java::rowHead(row.originnode, sizeof row.originnode, row.sdate_time);
  z6java::timeColumn(bridge, 0, row.tstamp);
  bridge.getString(1, row.sitname, sizeof row.sitname);
  bridge.getString(2, row.scptname, sizeof row.scptname);
  bridge.getString(3, row.scpttype, sizeof row.scpttype);
  bridge.getString(4, row.cmdname, sizeof row.cmdname);
  bridge.getString(5, row.evttype, sizeof row.evttype);
  bridge.getString(6, row.violdata, sizeof row.violdata);
  bridge.getString(7, row.exptdata, sizeof row.exptdata);
  bridge.getString(8, row.evtdetail, sizeof row.evtdetail);
}

void* dispatcherRoutine(void*) {
  EventDispatcherThread();
  return nullptr;
}

}  // namespace

int EventDispatcherThread() {
  QTR1_FUNCTION("EventDispatcherThread");
  SimpleJNI* bridge = SimpleJNI::getThreadInstance();
  if (bridge == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: failed getting JNI pointer.");
    QTR1_RETURN(0);
  }
  const std::string name = z6java::workerClassName(kEvents);
  if (!bridge->initializeWorker(name.c_str()))
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to call initializeWorker on class <%s>", name.c_str());
  bridge->setSampleType(IntfSampleType_event);
  // next() waits on the Java side until an event comes; nothing more ends it.
  while (bridge->next()) {
    tblpbevent_t row;
    fillEventRow(*bridge, row);
    (void)yz6_z6pbevent_manager::EventArrived(reinterpret_cast<char*>(&row), 1);
  }
  QTR1_RETURN(0);
}

bool pbEventDispatcherHandle(pthread_t* handle) {
  std::lock_guard<std::mutex> hold(dispatcherMutex);
  if (dispatcherStarted && handle) *handle = dispatcherThread;
  return dispatcherStarted;
}

SimpleJNI* yz6_z6pbevent_agent::init() { return z6java::initWorker(*this, kEvents); }

void yz6_z6pbevent_agent::TakeSampleConstructor() {
  QTR1_FUNCTION("yz6_z6pbevent_agent::TakeSampleConstructor");
  if (_get_sampletype() != IntfSampleType_event) QTR1_RETURN_VOID();
  std::call_once(dispatcherAttrOnce, [] { pthread_attr_init(&dispatcherAttr); });
  std::lock_guard<std::mutex> hold(dispatcherMutex);
  if (!dispatcherStarted) {
    if (pthread_create(&dispatcherThread, &dispatcherAttr, dispatcherRoutine, nullptr) == 0)
      dispatcherStarted = true;
    else
      QTR1_TRACE_IF(QTR1_ERROR, "Error: cannot start the event dispatcher thread");
  }
  QTR1_RETURN_VOID();
}

void yz6_z6pbevent_agent::TakeSampleDestructor() { z6java::takeSampleDestructor(*this, kEvents); }

unsigned long yz6_z6pbevent_agent::TakeSample() {
  z6java::takeSample(*this, kEvents, [this](SimpleJNI& bridge) {
    tblpbevent_t row;
    fillEventRow(bridge, row);
    (void)AddData(reinterpret_cast<char*>(&row), 1);
  });
  return 0;
}
