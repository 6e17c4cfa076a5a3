// The shared steps of the five Java-fed table agents: a worker of the table's
// Java class answers each request through the calling thread's bridge.
// Requests of sample type 1 keep their worker on the Java side under the
// situation's name between samples; others build a new worker per sample.
#pragma once

#include <functional>

#include "qyogx.h"
#include "yz2sjni.h"

namespace z6java {

// How one table differs from the others.
struct JavaFedTable {
  const char* workerClass;          // simple class name in the agent's package
  bool traceFailedTakeSample;       // else a failed takeSample ends silently
  bool rowsOnlyForDemand;           // rows only when the sample type is 3
  bool readsRows;                   // false: the sample reads no row
  bool continueAfterFailedSample;   // the result of takeSample is ignored
  bool traceFailedSampleDestructor; // in TakeSample, for sample types but 1
  bool keepAfterFailedDestructor;   // a failed close leaves the worker stored
};

// The worker's JNI class name ("<package>/<class>").
std::string workerClassName(const JavaFedTable& table);

// The calling thread's bridge set up as a worker for `request`: class,
// interval, sample type, situation, destination, filters and
// takeSampleConstructor. Null (traced) when the thread has no bridge.
SimpleJNI* initWorker(qyogx& request, const JavaFedTable& table);

// The three operations. `addRow` builds one row from the bridge's current
// row and hands it to the request.
void takeSampleConstructor(qyogx& request, const JavaFedTable& table);
void takeSample(qyogx& request, const JavaFedTable& table, const std::function<void(SimpleJNI&)>& addRow);
void takeSampleDestructor(qyogx& request, const JavaFedTable& table);

// The origin node and "now" of every row's first two columns.
void rowHead(char* originnode, int width, char* timestamp);
// A time column from the worker's integer `index` (seconds since 1970).
void timeColumn(SimpleJNI& bridge, int index, char* field);

}  // namespace z6java
