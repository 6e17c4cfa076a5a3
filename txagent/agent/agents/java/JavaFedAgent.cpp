/*
 * Drives a Java worker class through the calling thread's SimpleJNI bridge for one table agent.
 * initWorker sets the worker up from the request: class, interval, sample type, situation,
 * destination and filters. Exception-type requests store the worker on the Java side under the
 * situation name. The constructor creates and stores it, takeSample reloads it (or rebuilds it if
 * the load fails), and the destructor closes and removes it. Other sample types build a fresh
 * worker on each takeSample and close it there. The JavaFedTable flags choose which failures are
 * traced, whether a failed sample stops the call, and when rows are read.
 */
#include "JavaFedAgent.h"

#include "RowText.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ygw.h"
#include "yz2util.h"

QTR1_UNIT(nullptr, nullptr);

namespace z6java {

std::string workerClassName(const JavaFedTable& table) {
  return std::string(kYz6JavaPackage) + "/" + table.workerClass;
}

SimpleJNI* initWorker(qyogx& request, const JavaFedTable& table) {
  QTR1_FUNCTION("init");
  SimpleJNI* bridge = SimpleJNI::getThreadInstance();
  if (bridge == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: failed getting JNI pointer.");
    QTR1_RETURN(bridge);
  }
  const std::string name = workerClassName(table);
  // A failed initializeWorker is only traced; setup goes on and the bridge is still returned.
  if (!bridge->initializeWorker(name.c_str()))
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to call initializeWorker on class <%s>", name.c_str());
  bridge->setInterval(request.Interval());
  bridge->setSampleType(request._get_sampletype());
  bridge->setSituationName(request.SituationName());
  bridge->setDestinationNode(request.DestinationNode());
  ROZ1_OZUZOROVEV entry;
  while (request.GetFilterInfo(&entry) != OGX_FILTER_END) bridge->addFilter(&entry);
  if (!bridge->takeSampleConstructor())
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to call takeSampleConstructor on class <%s>", name.c_str());
  QTR1_RETURN(bridge);
}

void takeSampleConstructor(qyogx& request, const JavaFedTable& table) {
  QTR1_FUNCTION("TakeSampleConstructor");
  if (request._get_sampletype() != IntfSampleType_exception) QTR1_RETURN_VOID();
  SimpleJNI* bridge = initWorker(request, table);
  if (bridge != nullptr) (void)bridge->storeObject(request.SituationName());
  QTR1_RETURN_VOID();
}

void takeSample(qyogx& request, const JavaFedTable& table, const std::function<void(SimpleJNI&)>& addRow) {
  QTR1_FUNCTION("TakeSample");
  const int type = request._get_sampletype();
  SimpleJNI* bridge = SimpleJNI::getThreadInstance();
  if (bridge == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: failed getting JNI pointer.");
    QTR1_RETURN_VOID();
  }
  if (type == IntfSampleType_exception) {
    // A worker that cannot be loaded is rebuilt and stored again under the situation name.
    if (!bridge->loadObject(request.SituationName())) {
      bridge = initWorker(request, table);
      if (bridge == nullptr) QTR1_RETURN_VOID();
      (void)bridge->storeObject(request.SituationName());
    }
  } else {
    bridge = initWorker(request, table);
    if (bridge == nullptr) QTR1_RETURN_VOID();
  }
  const std::string name = workerClassName(table);
  // When continueAfterFailedSample is set, a failed takeSample still goes on to read rows.
  if (!bridge->takeSample() && !table.continueAfterFailedSample) {
    if (table.traceFailedTakeSample)
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to call takeSample on class <%s>", name.c_str());
    QTR1_RETURN_VOID();
  }
  if (table.readsRows && (!table.rowsOnlyForDemand || type == IntfSampleType_demand))
    while (bridge->next()) addRow(*bridge);
  // Exception workers are left open for the next sample; takeSampleDestructor closes them.
  if (type != IntfSampleType_exception && !bridge->takeSampleDestructor() &&
      table.traceFailedSampleDestructor)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to call takeSampleDestructor on class <%s>", name.c_str());
  QTR1_RETURN_VOID();
}

void takeSampleDestructor(qyogx& request, const JavaFedTable& table) {
  QTR1_FUNCTION("TakeSampleDestructor");
  if (request._get_sampletype() != IntfSampleType_exception) QTR1_RETURN_VOID();
  SimpleJNI* bridge = SimpleJNI::getThreadInstance();
  if (bridge == nullptr || !bridge->loadObject(request.SituationName())) QTR1_RETURN_VOID();
  if (!bridge->takeSampleDestructor()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to call takeSampleDestructor on class <%s>",
                  workerClassName(table).c_str());
    // With keepAfterFailedDestructor set, the worker stays stored and a later destructor call can
    // retry.
    if (table.keepAfterFailedDestructor) QTR1_RETURN_VOID();
  }
  (void)bridge->removeObject(request.SituationName());
  QTR1_RETURN_VOID();
}

void rowHead(char* originnode, int width, char* timestamp) {
  YZ2_CopyPad(originnode, width, OGX_GetOriginnode());
  formatTimestamp(QKV1_GetTime(), timestamp);
}

void timeColumn(SimpleJNI& bridge, int index, char* field) {
  // The worker's integer is taken as seconds since 1970.
  formatTimestamp(static_cast<time_t>(bridge.getInt(index)), field);
}

}  // namespace z6java
