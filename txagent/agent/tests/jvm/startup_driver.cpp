// Plays the agent's start-up around the Java bridge, for the scenarios of
// sjni_scenarios.py: the start-up state from the settings, loadVM, the
// properties, startAgent, a take action, a worker and the message log, then
// the Java side's shutdown. Prints what it saw as "key=value" lines.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "PropertyFileMap.h"
#include "automation_capsule.h"
#include "qkv1.h"
#include "yz2sjni.h"
#include "yz2state.h"

namespace {

void copySetting(std::string& field, const char* name) {
  const char* value = QKV1_GetEnv(name);
  field = value != nullptr ? value : "";
}

std::string javaClass(const char* name) { return std::string(kYz6JavaPackage) + "/" + name; }

}  // namespace

int main() {
  YZ2_ProductCode = "Z6";
  copySetting(YZ2_JavaHome, "YZ6_JAVA_HOME");
  copySetting(YZ2_LibDir, "YZ6_CLASSPATH");
  copySetting(YZ2_BaseDir, "YZ6_TEST_BASE_DIR");
  createAgentProperties();
  setAgentProperty("AgentConfigDir", "/etc/yz6/agtqorm6/");
  setAgentProperty("AgentType", "Tarnix for Mimetic Response Time");
  setAgentProperty("YZ6MAXTHREADS", "4");

  SimpleJNI::loadVM();
  SimpleJNI* jni = SimpleJNI::getThreadInstance();
  if (jni == nullptr) return 2;
  YCQ::Array<YCQ::String> names = getAgentPropertyNames();
  for (unsigned i = 0; i < names.getSize(); i++) {
    YCQ::String value = getAgentProperty(names[i]);
    jni->setConfigProperty(static_cast<char*>(names[i].c_str()), static_cast<char*>(value.c_str()));
  }
  printf("start=%d\n", jni->startAgent());

  QyogxAutomationCapsule capsule("YZ6 run script", "admin", nullptr, 0, 0);
  printf("action=%d\n", jni->handleTakeAction(&capsule));

  // Every worker class offers every cursor method.
  std::string workers;
  for (const char* name : {"RealmRequest", "PBConfRequest", "PBEventRequest", "PBStatusRequest",
                           "ClientDepotRequest", "MessageLogRequest"}) {
    workers += std::to_string(jni->initializeWorker(javaClass(name).c_str()));
  }
  printf("workers=%s\n", workers.c_str());

  int realm = jni->initializeWorker(javaClass("RealmRequest").c_str());
  jni->setSampleType(3);
  printf("realm=%d,%d,%d\n", realm, jni->takeSample(), jni->next());

  // A report sample of the event worker ends at once; the message log's and
  // the event dispatcher's next() wait until the Java side shuts down.
  int events = jni->initializeWorker(javaClass("PBEventRequest").c_str());
  jni->setSampleType(3);
  printf("report events=%d,%d,%d\n", events, jni->takeSample(), jni->next());
  int lastNext = -1;
  int lastEvent = -1;
  std::thread messages([&] {
    SimpleJNI* w = SimpleJNI::getThreadInstance();
    if (w->initializeWorker(javaClass("MessageLogRequest").c_str()) != 1) return;
    w->setSampleType(4);
    lastNext = w->next();
  });
  std::thread dispatcher([&] {
    SimpleJNI* w = SimpleJNI::getThreadInstance();
    if (w->initializeWorker(javaClass("PBEventRequest").c_str()) != 1) return;
    w->setSampleType(4);
    lastEvent = w->next();
  });
  // Give the thread time to be waiting when the shutdown comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SimpleJNI::unloadVM();
  messages.join();
  dispatcher.join();
  printf("messages=%d\n", lastNext);
  printf("events=%d\n", lastEvent);
  fflush(stdout);
  return 0;
}
