// The bridge to the agent's Java side in an embedded Java VM (unit yz2sjni).
//
// The VM library (libjvm.so of the Java home) is loaded at run time with
// dlopen: nothing links it. loadVM creates the VM on the start-up thread
// before any other thread uses the bridge; the process-wide state it writes
// is only read afterwards. Every other thread gets its own SimpleJNI through
// getThreadInstance: it attaches the thread on first use and detaches it when
// the thread ends (the thread-specific slot's destructor). A process creates
// at most one VM; it is never destroyed and its library never unloaded.
//
// Each operation works on the calling thread's own object and env, takes no
// lock, and clears any Java exception it raises before it returns.
#pragma once

#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "win_console.h"

class QyogxAutomationCapsule;
struct QTR1_Entry;
struct ROZ1_OZUZOROVEV;

// Slash form of the agent's Java package, from the build (Yz6JavaPackage.cmake).
#ifndef YZ6_JAVA_PACKAGE
#error "YZ6_JAVA_PACKAGE must be defined by the build"
#endif
constexpr const char kYz6JavaPackage[] = YZ6_JAVA_PACKAGE;

// Capacity of the VM option array.
constexpr int MAX_JVM_OPTIONS = 32;

// Take-action result after a Java exception ("Failed due to internal error").
constexpr int kTakeActionInternalError = 501;

typedef jint (*CreateJavaVM_t)(JavaVM** vm, void** env, void* args);

class SimpleJNI {
 public:
  // Loads the library, builds the options, creates the VM and runs the Java
  // side's init. Returns only on success; any failure ends the process with
  // exit code 1. Reads the start-up state: YZ2_JavaHome, YZ2_LibDir,
  // YZ2_BaseDir, YZ2_ProductCode and the property AgentConfigDir.
  static void loadVM();
  // Loads libjvm.so from the first candidate folder of `javaHome` that holds
  // it and extends PATH for child processes. Ends the process with exit
  // code 1 when nothing can be loaded.
  static void* loadDll(const char* javaHome);
  // Adds one option per non-empty line of the file (line end removed) while
  // fewer than `capacity` are held; each option text is a malloc'ed copy the
  // caller owns (loadVM keeps them for the life of the process). A file that
  // cannot be opened adds nothing.
  static void loadVMOptions(const char* path, JavaVMOption* options, int capacity, int& count);
  // Runs the Java side's shutdown, then forgets the library handle (the
  // library stays loaded: its VM lives on).
  static void unloadVM();

  // The calling thread's bridge, created and attached on first use; null only
  // when it cannot be allocated.
  static SimpleJNI* getThreadInstance();
  // Attaches the calling thread (again: attaching an attached thread gives
  // its env) and stores the env; null env when that fails.
  void initVM();

  // AgentJNI, results 0/1 (0 success): init and shutdown on the start-up env.
  static int runInitialization(JNIEnv* env);
  int startAgent();
  static int runShutdown(JNIEnv* env);
  // The Java result; 1 when the call was not made, 501 after a Java exception.
  int handleTakeAction(QyogxAutomationCapsule* capsule);
  void setConfigProperty(const char* name, const char* value);

  // Worker set-up, results 1/0 (1 success). Names are class names in JNI
  // form ("pkg/Class").
  int findClass(const char* name);
  int constructClass(const char* name);
  int loadMethodIDs();
  int initializeWorker(const char* name);

  // Request parameters and filters of the current worker.
  void setInterval(int value);
  void setSampleType(int value);
  void setSituationName(const char* text);
  void setDestinationNode(const char* text);
  void addFilter(const ROZ1_OZUZOROVEV* filter);

  // The row cursor: the Java result, 0 after a Java exception or without a worker.
  int takeSampleConstructor();
  int takeSample();
  int takeSampleDestructor();
  int next();
  // Fills `field` (no terminator): the text cut or padded with blanks; all
  // blanks for a Java null or a failure.
  void getString(int index, char* field, int length);
  // As getString, but padded with NUL characters and NUL-filled on failure.
  void getStringNoPad(int index, char* field, int length);
  int getInt(int index);

  // The worker store of AgentJNI. storeObject and loadObject 1/0;
  // removeObject 0 when removed, 1 when the class, method or call failed.
  int storeObject(const char* situation);
  int removeObject(const char* situation);
  int loadObject(const char* situation);

  JNIEnv* _pThreadEnv = nullptr;  // the thread's env; null when attaching failed
  jclass workerClass = nullptr;   // global reference, or null
  jobject workerObject = nullptr; // global reference, or null
  jmethodID midTakeSampleConstructor = nullptr;
  jmethodID midTakeSample = nullptr;
  jmethodID midTakeSampleDestructor = nullptr;
  jmethodID midNext = nullptr;
  jmethodID midGetStringByInt = nullptr;
  jmethodID midGetStringByString = nullptr;
  jmethodID midGetIntByInt = nullptr;
  jmethodID midGetIntByString = nullptr;

  // Process-wide state, written by loadVM on the start-up thread.
  static void* _hModule;                 // the loaded library; cleared by unloadVM
  static CreateJavaVM_t _pCreateJavaVM;  // its JNI_CreateJavaVM
  static JavaVM* _pJavaVM;               // the VM other threads attach to
  static JNIEnv* _pStartupEnv;           // the start-up thread's env
  static char* _pathEnvText;             // "PATH=..." handed to putenv

 private:
  void getStringInto(int index, char* field, int length, bool pad, QTR1_Entry* entry,
                     unsigned mask);
  // Forgets the eight cached method ids (the class they belong to is gone,
  // or not all of them could be found).
  void clearMethodIDs();
};

// The VM's output hook (option "vfprintf"): formats into the trace, ignoring
// the stream. Returns 0.
extern "C" jint QTR1_JVM_Printf(FILE* stream, const char* format, va_list args);

// Console control handler: TRUE for the log-off event (5), FALSE otherwise.
BOOL logoffHandler(DWORD ctrlType);

// Whether a Java exception was pending; clears it.
bool clearPendingException(JNIEnv* env);

// Slot destructor and once-routine of the thread-specific key.
extern "C" void destroyThreadInstance(void* object);
extern "C" void createThreadInstanceKey();

// The option as traced: a "-D" option whose name ends in "password" (any
// case) shows "********" for its value.
std::string shownJvmOption(const char* option);

// The pieces of a YZ6_JVM_OPTIONS text: split at every '-', empty pieces
// skipped, each piece without its trailing blanks, each given back with its
// leading '-'.
std::vector<std::string> splitJvmOptions(const char* text);
