/*
 * Runs as its own thread, turning the Java side's messages into agent messages. A
 * MessageLogRequest worker on the thread's bridge yields one message per next(). Indexes 0, 1, 2,
 * 4 and 5 give the time, severity, id, text and source, and each record goes to addMessage.
 */
#include "MessageDispatcher.h"

#include <cstring>
#include <string>

#include "AgentMessages.h"
#include "ogx_types.h"
#include "qtr1.h"
#include "yz2sjni.h"

QTR1_UNIT(nullptr, nullptr);

void* MessageDispatcherThread(void*) {
  QTR1_FUNCTION("MessageDispatcherThread");
  SimpleJNI* bridge = SimpleJNI::getThreadInstance();
  if (bridge == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: failed getting JNI pointer.");
    QTR1_RETURN(static_cast<void*>(nullptr));
  }
  const std::string name = std::string(kYz6JavaPackage) + "/MessageLogRequest";
  if (!bridge->initializeWorker(name.c_str()))
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to call initializeWorker on class <%s>", name.c_str());
  bridge->setSampleType(IntfSampleType_event);
  // next() waits on the Java side until a message comes.
  while (bridge->next()) {
    // Ownership passes to addMessage at the end of each pass.
    auto* record = new AgentMessageRecord();
    record->severity = bridge->getInt(1);
    record->time = bridge->getInt(0);
    bridge->getStringNoPad(2, record->msgid, sizeof record->msgid);
    // The component constant is well within the 32-byte field.
    strcpy(record->component, kAgentMessageComponent);
    bridge->getStringNoPad(4, record->msgtext, sizeof record->msgtext);
    bridge->getStringNoPad(5, record->source, sizeof record->source);
    addMessage(record);
  }
  QTR1_RETURN(static_cast<void*>(nullptr));
}
