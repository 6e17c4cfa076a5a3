// The Java bridge: loading the VM, thread attachment and the calls into the
// agent's Java classes.
#include "yz2sjni.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PropertyFileMap.h"
#include "automation_capsule.h"
#include "ogx_types.h"
#include "qkv1.h"
#include "qtr1.h"
#include "yz2state.h"
#include "yz2util.h"

QTR1_UNIT("yz2sjni", nullptr);

void* SimpleJNI::_hModule = nullptr;
CreateJavaVM_t SimpleJNI::_pCreateJavaVM = nullptr;
// Stays null until JNI_CreateJavaVM succeeds; initVM treats null as an attach failure, so every
// operation then takes its failure path.
JavaVM* SimpleJNI::_pJavaVM = nullptr;
// The env of the thread that created the VM; init and shutdown of AgentJNI run through it, not
// through a per-thread instance.
JNIEnv* SimpleJNI::_pStartupEnv = nullptr;
// The "PATH=..." text last given to putenv. putenv keeps the pointer itself, so the text must stay
// allocated while it is in the environment.
char* SimpleJNI::_pathEnvText = nullptr;

namespace {

// The same version is used to create the VM and to attach every thread.
constexpr jint kJniVersion = JNI_VERSION_1_4;
constexpr char kMaskedValue[] = "********";
// The fgets buffer is one byte longer. A longer line in the options file is read in pieces of up
// to 1023 characters, and each piece becomes its own option.
constexpr int kOptionLineLength = 1023;

// pthread_once makes sure the thread key is created exactly once, whichever thread asks first.
pthread_once_t threadInstanceOnce = PTHREAD_ONCE_INIT;
pthread_key_t threadInstanceKey;

// The class path files, in order, and whether each lies in YZ2_BaseDir
// (else YZ2_LibDir).
struct ClassPathEntry {
  bool inBaseDir;
  const char* file;
};
// The order here is the order of the jars on the class path, after the Java home and lib
// directory.
constexpr ClassPathEntry kClassPath[] = {
    {false, "armjbridge.jar"}, {false, "armjbridge4.jar"}, {false, "mx4j.jar"},
    {false, "wzkel.jar"},      {false, "wzlog.jar"},       {false, "wzrep.jar"},
    {false, "wzvob.jar"},      {true, "wzall.jar"},        {false, "yz6com.jar"},
    {false, "yz6_l10n.jar"},   {false, "yz6_l10n_ls.jar"},
};

// Library folders below the Java home, in the order they are tried.
constexpr const char* kLibraryFolders[] = {"/lib/server/", "/jre/lib/server/", "/lib/client/",
                                           "/jre/lib/client/"};
constexpr char kLibraryName[] = "libjvm.so";

// FindClass expects the slash-separated form, so the package constant is joined with "/AgentJNI".
std::string agentClassName() { return std::string(kYz6JavaPackage) + "/AgentJNI"; }

// Compares the last strlen(tail) characters with tolower. The cast to unsigned char keeps tolower
// defined for bytes above 127. A text shorter than the tail never matches.
bool endsWithNoCase(const std::string& text, const char* tail) {
  size_t n = strlen(tail);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (tolower(static_cast<unsigned char>(text[text.size() - n + i])) !=
        tolower(static_cast<unsigned char>(tail[i])))
      return false;
  }
  return true;
}

// A heap copy of the text, kept for the life of the process (the VM may keep
// the option texts it was given).
char* keptCopy(const std::string& text) { return strdup(text.c_str()); }

// Looks AgentJNI and one of its static methods up, anew at each call; a Java
// exception counts as not found. *cls is a local reference the caller deletes.
jmethodID findAgentMethod(JNIEnv* env, const char* method, const char* signature,
                          jclass* cls) {
  *cls = env->FindClass(agentClassName().c_str());
  // A pending exception (such as from a class that cannot be loaded) must be cleared before any
  // further JNI call, so it is cleared and treated as not found.
  if (clearPendingException(env)) *cls = nullptr;
  if (*cls == nullptr) return nullptr;
  jmethodID mid = env->GetStaticMethodID(*cls, method, signature);
  if (clearPendingException(env)) mid = nullptr;
  return mid;
}

// The Java string of a text; null (exception cleared) when it cannot be made.
jstring newString(JNIEnv* env, const char* text) {
  // If an exception is pending, any partial reference is deleted so the caller gets only null or a
  // usable string.
  jstring s = env->NewStringUTF(text);
  if (clearPendingException(env)) {
    if (s != nullptr) env->DeleteLocalRef(s);
    return nullptr;
  }
  return s;
}

void deleteLocal(JNIEnv* env, jobject ref) {
  if (ref != nullptr) env->DeleteLocalRef(ref);
}

}  // namespace

// Reports whether an exception was pending and clears it. It is called after each JNI call that
// can throw, because most JNI functions must not be called while one is pending.
bool clearPendingException(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return true;
  }
  return false;
}

// Produces the text traced for an option. A "-D" option whose name before the first '=' ends in
// "password", ignoring case, keeps "name=" and gets eight asterisks as its value. For example,
// "-DDB_PASSWORD=s3" becomes "-DDB_PASSWORD=********". Everything else, a null option included
// (shown as empty), is returned unchanged.
std::string shownJvmOption(const char* option) {
  std::string text = option != nullptr ? option : "";
  // compare with position 0 and count 2 also works on texts shorter than two characters; they
  // simply do not match.
  if (text.compare(0, 2, "-D") != 0) return text;
  size_t eq = text.find('=');
  if (eq == std::string::npos) return text;
  if (!endsWithNoCase(text.substr(0, eq), "password")) return text;
  return text.substr(0, eq + 1) + kMaskedValue;
}

// Cuts the text at every dash. For "-Xmx256m -Xms64m" the first dash is at the start, so the empty
// piece is dropped. The next piece "Xmx256m " loses its blank and becomes "-Xmx256m", and the rest
// becomes "-Xms64m". A dash inside a value splits as well.
std::vector<std::string> splitJvmOptions(const char* text) {
  std::vector<std::string> pieces;
  if (text == nullptr) return pieces;
  const char* p = text;
  while (*p != '\0') {
    const char* dash = strchr(p, '-');
    size_t length = dash != nullptr ? static_cast<size_t>(dash - p) : strlen(p);
    std::string piece(p, length);
    // OpenJDK refuses an option with trailing blanks ("-Xmx256m ").
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.pop_back();
    // The dash consumed as a separator is put back. Text before the first dash gets one too, so
    // "Xfirst" becomes "-Xfirst".
    if (!piece.empty()) pieces.push_back("-" + piece);
    // The last piece has no dash after it, so the loop ends here rather than stepping past the
    // terminator.
    if (dash == nullptr) break;
    p = dash + 1;
  }
  return pieces;
}

// Passed to the VM through the "vfprintf" option. The VM's own messages then go into this unit's
// trace instead of the stream it names; the stream is ignored.
extern "C" jint QTR1_JVM_Printf(FILE* /*stream*/, const char* format, va_list args) {
  QTR1_FUNCTION("QTR1_JVM_Printf");
  QTR1_Format(&qtr1_entry, format, args);
  QTR1_RETURN(static_cast<jint>(0));
}

// Returns TRUE only for a log-off event, which tells the console handler chain the event is
// handled. Every other control type gets FALSE and is passed on.
BOOL logoffHandler(DWORD ctrlType) {
  QTR1_FUNCTION("logoffHandler");
  QTR1_TRACE_IF(QTR1_DETAIL, "dwCtrlType = %d", static_cast<int>(ctrlType));
  if (ctrlType == CTRL_LOGOFF_EVENT) {
    QTR1_TRACE_IF(QTR1_DETAIL, "dwCtrlTYpe = ctrl_logoff_event");
    QTR1_RETURN(TRUE);
  }
  QTR1_RETURN(FALSE);
}

// ---------------------------------------------------------------------------
// Loading

void* SimpleJNI::loadDll(const char* javaHome) {
  // Tries the four folders below the Java home in order and takes the first that holds libjvm.so.
  // That folder and "<home>/jre/bin" are appended to PATH. It never returns null: a failed dlopen
  // ends the process.
  QTR1_FUNCTION("SimpleJNI::loadDll");
  const std::string home = javaHome != nullptr ? javaHome : "";
  const char* path = getenv("PATH");
  // The current PATH comes first, so entries already there keep their precedence.
  std::string envText = std::string("PATH=") + (path != nullptr ? path : "") + ":";

  std::string library;
  std::string searched;  // every path tried, for the line that ends the agent
  for (const char* folder : kLibraryFolders) {
    library = home + folder + kLibraryName;
    searched += (searched.empty() ? "" : ", ") + library;
    struct stat st;
    // stat only checks that the file exists. If none of the four does, `library` is still the last
    // candidate, the client folder under jre, and dlopen gets that path and fails with its reason.
    if (stat(library.c_str(), &st) == 0) {
      envText += home + folder + ":";
      break;
    }
    QTR1_TRACE_IF(QTR1_FLOW, "libjvm not found at %s", library.c_str());
  }
  envText += home + "/jre/bin";

  // PATH reaches only child processes: dlopen does not search it.
  char* copy = keptCopy(envText);
  // The new text is put into the environment before the old one is freed, because putenv stores
  // the pointer and the old text is in use until then. A failed copy leaves PATH unchanged.
  if (copy != nullptr) {
    putenv(copy);
    free(_pathEnvText);
    _pathEnvText = copy;
  }

  QTR1_TRACE_IF(QTR1_FLOW, "Loading %s", library.c_str());
  void* module = dlopen(library.c_str(), RTLD_NOW);
  if (module != nullptr) QTR1_RETURN(module);

  QTR1_TRACE_IF(QTR1_FLOW, "Cannot initialize Java environemnt");
  if (_pathEnvText != nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "Library path %s set to %s", "PATH", _pathEnvText);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Library path %s was not set", "PATH");
  }
  // dlerror gives the reason for the failed dlopen; it is added to the line that lists every path
  // searched.
  const char* reason = dlerror();
  QTR1_TRACE_IF(QTR1_ERROR, "Tarnix Agent exiting ...: no Java virtual machine could be loaded; "
                "searched %s (%s)", searched.c_str(), reason != nullptr ? reason : "");
  exit(1);
}

// Appends one option per non-empty line to options[count] up to options[capacity-1], advancing
// count in place. A file that cannot be opened adds nothing. Each option is a heap copy with no
// extraInfo, and the caller owns it. count must not start above capacity, and capacity must fit
// the array.
void SimpleJNI::loadVMOptions(const char* path, JavaVMOption* options, int capacity,
                              int& count) {
  QTR1_FUNCTION("SimpleJNI::loadVMOptions");
  FILE* file = fopen(path, "r");
  if (file == nullptr) QTR1_RETURN_VOID();
  char line[kOptionLineLength + 1];
  // The capacity is checked before each read, so no line is consumed once the array is full. With
  // count 8 and capacity 10, at most two lines are taken.
  while (count < capacity && fgets(line, sizeof line, file) != nullptr) {
    size_t n = strlen(line);
    // The VM refuses an option that ends in its line end; an empty line is
    // no option.
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n == 0) continue;
    char* text = keptCopy(line);
    // A line whose copy cannot be allocated is skipped, not stored.
    if (text == nullptr) continue;
    options[count].optionString = text;
    options[count].extraInfo = nullptr;
    ++count;
  }
  fclose(file);
  QTR1_RETURN_VOID();
}

// Loads the VM library and builds the options in a fixed order: class path, the vfprintf hook,
// -Xrs, library path and the qvma directories and product code. Then come the pieces of
// YZ6_JVM_OPTIONS and the lines of YZ6_JVM_OPTIONS_FILE. It creates the VM, runs AgentJNI.init on
// this thread and installs the log-off handler. Any failure on the way ends the process with
// exit(1).
void SimpleJNI::loadVM() {
  QTR1_FUNCTION("SimpleJNI::loadVM");
  QTR1_TRACE_IF(QTR1_FLOW, "Loading Java Virtual Machine...");
  QTR1_TRACE_IF(QTR1_FLOW, "Java Home: %s", YZ2_JavaHome.c_str());
  _hModule = loadDll(YZ2_JavaHome.c_str());
  QTR1_TRACE_IF(QTR1_FLOW, "DLL's Loaded");

  // The Java home and the lib directory are on the class path as directories, ahead of the listed
  // jars.
  std::string classPath = YZ2_JavaHome + ":" + YZ2_LibDir;
  QTR1_TRACE_IF(QTR1_FLOW, "Loading YZ2 Jars from classpath<%s>", YZ2_LibDir.c_str());
  for (const ClassPathEntry& entry : kClassPath) {
    classPath += std::string(":") + (entry.inBaseDir ? YZ2_BaseDir : YZ2_LibDir) + "/" + entry.file;
  }
  QTR1_TRACE_IF(QTR1_FLOW, "JAR Path<%s>", classPath.c_str());

  // Static, like the kept option texts, so the array stays valid after this function returns.
  static JavaVMOption options[MAX_JVM_OPTIONS];
  int count = 0;
  // add does not check count itself. The extra-options loop checks the limit before each add, and
  // loadVMOptions stops at its capacity.
  auto add = [&](const std::string& text, void* extra) {
    char* copy = keptCopy(text);
    if (copy == nullptr) return;
    options[count].optionString = copy;
    options[count].extraInfo = extra;
    ++count;
  };
  const char* path = getenv("PATH");
  add("-Djava.class.path=" + classPath, nullptr);
  // The "vfprintf" option with a function pointer in extraInfo is the standard JNI hook through
  // which the VM prints its messages.
  add("vfprintf", reinterpret_cast<void*>(&QTR1_JVM_Printf));
  add("-Xrs", nullptr);
  add(std::string("-Djava.library.path=") + YZ2_BaseDir + ":" + (path != nullptr ? path : "") +
          ":" + YZ2_LibDir,
      nullptr);
  add(std::string("-Dqvma.base.dir=") + YZ2_BaseDir, nullptr);
  YCQ::String configDir = getAgentProperty("AgentConfigDir");
  // The config directory comes from the agent properties, unlike the other directories, which come
  // from YZ2_ globals.
  add(std::string("-Dqvma.config.dir=") + static_cast<char*>(configDir.c_str()), nullptr);
  add(std::string("-Dqvma.lib.dir=") + YZ2_LibDir, nullptr);
  add(std::string("-Dqvma.product.code=") + (YZ2_ProductCode != nullptr ? YZ2_ProductCode : ""),
      nullptr);

  const char* extra = QKV1_GetEnv("YZ6_JVM_OPTIONS");
  if (extra != nullptr) {
    for (const std::string& piece : splitJvmOptions(extra)) {
      // Pieces beyond MAX_JVM_OPTIONS are dropped with one error line, not silently.
      if (count >= MAX_JVM_OPTIONS) {
        QTR1_TRACE_IF(QTR1_ERROR,
                      "MAX_JVM_OPTIONS [%d] exceeded. No more JVM options can be added.",
                      MAX_JVM_OPTIONS);
        break;
      }
      add(piece, nullptr);
    }
  }
  const char* optionsFile = QKV1_GetEnv("YZ6_JVM_OPTIONS_FILE");
  // The file's lines come after the environment pieces and fill only the slots still free.
  if (optionsFile != nullptr) loadVMOptions(optionsFile, options, MAX_JVM_OPTIONS, count);

  // The creation entry point is taken from the library just opened; without it the VM cannot be
  // started, so the process ends.
  _pCreateJavaVM = reinterpret_cast<CreateJavaVM_t>(dlsym(_hModule, "JNI_CreateJavaVM"));
  if (_pCreateJavaVM == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: JNI_CreateJavaVM failed");
    QTR1_TRACE_IF(QTR1_ERROR, "Exiting ...");
    exit(1);
  }

  QTR1_TRACE_IF(QTR1_FLOW, "Calling JNI_CreateJavaVM with %d arguments", count);
  for (int i = 0; i < count; ++i) {
    // Traced through shownJvmOption so password properties never reach the trace in clear text.
    QTR1_TRACE_IF(QTR1_FLOW, "JVM option[%d] %s", i, shownJvmOption(options[i].optionString).c_str());
  }
  JavaVMInitArgs args;
  args.version = kJniVersion;
  args.nOptions = count;
  args.options = options;
  // With this flag the VM ignores unrecognized options that start with "-X" or "_" instead of
  // refusing to start.
  args.ignoreUnrecognized = JNI_TRUE;
  // On success this also fills _pStartupEnv with the env of this, the creating, thread.
  jint rc = _pCreateJavaVM(&_pJavaVM, reinterpret_cast<void**>(&_pStartupEnv), &args);
  QTR1_TRACE_IF(QTR1_FLOW, "_pCreateJava completed with return code %d", static_cast<int>(rc));
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Calling CreateJavaVM failed. rc=%d", static_cast<int>(rc));
    QTR1_TRACE_IF(QTR1_ERROR, "JVM options");
    // The options are listed again at error level, so the failing set is in the trace even when
    // flow lines are off.
    for (int i = 0; i < count; ++i) {
      QTR1_TRACE_IF(QTR1_ERROR, "JVM option[%d] %s", i,
                    shownJvmOption(options[i].optionString).c_str());
    }
    QTR1_TRACE_IF(QTR1_ERROR, "Exiting ...");
    exit(1);
  }

  // AgentJNI.init runs on the creating thread's env; a missing method, an exception or a Java
  // result of 0 all give a nonzero result here and end the process.
  int init = runInitialization(_pStartupEnv);
  QTR1_TRACE_IF(QTR1_FLOW, "runInitialization completed with return code %d", init);
  if (init != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Exiting ...");
    exit(1);
  }
  SetConsoleCtrlHandler(logoffHandler, TRUE);
  QTR1_RETURN_VOID();
}

void SimpleJNI::unloadVM() {
  QTR1_FUNCTION("SimpleJNI::unloadVM");
  QTR1_TRACE_IF(QTR1_FLOW, "Shutting java agent...");
  // Shutdown runs only if the VM was created; its result is ignored. The VM itself is not
  // destroyed.
  if (_pStartupEnv != nullptr) (void)runShutdown(_pStartupEnv);
  QTR1_TRACE_IF(QTR1_FLOW, "Unloading Java Virtual Machine...");
  // Never dlclose: the VM and its threads live on in this library.
  _hModule = nullptr;
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// Threads

extern "C" void destroyThreadInstance(void* object) {
  QTR1_FUNCTION("destroyThreadInstance");
  // Called by pthreads at thread exit for each thread whose key holds an instance; null values are
  // never passed, but the check keeps a direct call harmless.
  SimpleJNI* self = static_cast<SimpleJNI*>(object);
  if (self == nullptr) QTR1_RETURN_VOID();
  // Attaching again gives this thread's env (an already attached thread just gets its current
  // env), through which the global references are deleted before the thread detaches.
  self->initVM();
  if (self->_pThreadEnv != nullptr) {
    if (self->workerClass != nullptr) self->_pThreadEnv->DeleteGlobalRef(self->workerClass);
    if (self->workerObject != nullptr) self->_pThreadEnv->DeleteGlobalRef(self->workerObject);
  }
  if (SimpleJNI::_pJavaVM != nullptr) SimpleJNI::_pJavaVM->DetachCurrentThread();
  delete self;
  QTR1_RETURN_VOID();
}

extern "C" void createThreadInstanceKey() {
  // The destructor given here is what releases each thread's instance and detaches the thread when
  // it ends.
  pthread_key_create(&threadInstanceKey, destroyThreadInstance);
}

// Keeps one SimpleJNI per thread in thread-specific storage. The first call on a thread creates it
// and tries to attach. Later calls return the same object without attaching again; each operation
// attaches itself through initVM. Null is returned only when the allocation fails.
SimpleJNI* SimpleJNI::getThreadInstance() {
  QTR1_FUNCTION("SimpleJNI::getThreadInstance");
  pthread_once(&threadInstanceOnce, createThreadInstanceKey);
  SimpleJNI* self = static_cast<SimpleJNI*>(pthread_getspecific(threadInstanceKey));
  if (self == nullptr) {
    // nothrow makes an allocation failure a null result instead of an exception.
    self = new (std::nothrow) SimpleJNI();
    if (self == nullptr) QTR1_RETURN(self);
    self->initVM();
    // The instance is stored even when the attach failed, so a thread without a VM still gets one
    // object whose _pThreadEnv is null.
    pthread_setspecific(threadInstanceKey, self);
  }
  QTR1_RETURN(self);
}

// Every operation calls this first. It attaches the current thread, or gets its env if already
// attached, and refreshes _pThreadEnv. Without a VM, or when the attach fails, the env is null and
// an error line is written on each call.
void SimpleJNI::initVM() {
  QTR1_FUNCTION("SimpleJNI::initVM");
  JavaVMAttachArgs attach;
  attach.version = kJniVersion;
  attach.name = nullptr;
  attach.group = nullptr;
  void* env = nullptr;
  // Attach results below zero are JNI failure codes; a missing VM is given JNI_ERR so both cases
  // take the same path.
  jint rc = _pJavaVM != nullptr ? _pJavaVM->AttachCurrentThread(&env, &attach) : JNI_ERR;
  if (rc < 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: AttachCurrentThread failed");
    env = nullptr;
  }
  _pThreadEnv = static_cast<JNIEnv*>(env);
  QTR1_TRACE_IF(QTR1_DETAIL, "_pThreadEnv set to %p", env);
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// AgentJNI

namespace {

// init, start and shutdown: one static "()I" call, each with its own texts.
struct LifecycleTexts {
  const char* method;
  const char* missing;
  const char* found;
  const char* exception;
  const char* failed;
  const char* succeeded;
};

// Finds AgentJNI and the static "()I" method named in the texts, then calls it. The result is 0
// only when the call ends without an exception and Java returns nonzero. A null env, missing class
// or method, an exception or a Java result of 0 all give 1. Traces go to the caller's entry and
// mask, so lines appear under runInitialization, startAgent or runShutdown.
int callLifecycle(JNIEnv* env, const LifecycleTexts& t, QTR1_Entry* entry, unsigned mask) {
  if (env == nullptr) return 1;
  jclass cls = env->FindClass(agentClassName().c_str());
  if (clearPendingException(env)) cls = nullptr;
  if (cls == nullptr) {
    if (mask & QTR1_ERROR) QTR1_Printf(entry, "Error: Unable to find AgentJNI");
    return 1;
  }
  if (mask & QTR1_FLOW) QTR1_Printf(entry, "Found AgentJNI");
  jmethodID mid = env->GetStaticMethodID(cls, t.method, "()I");
  if (clearPendingException(env)) mid = nullptr;
  if (mid == nullptr) {
    if (mask & QTR1_ERROR) QTR1_Printf(entry, "%s", t.missing);
    env->DeleteLocalRef(cls);
    return 1;
  }
  if (mask & QTR1_FLOW) QTR1_Printf(entry, "%s", t.found);
  jint result = env->CallStaticIntMethod(cls, mid);
  // The local class reference is deleted before the exception check; DeleteLocalRef is one of the
  // calls JNI allows while an exception is pending.
  env->DeleteLocalRef(cls);
  if (clearPendingException(env)) {
    if (mask & QTR1_ERROR) QTR1_Printf(entry, "%s", t.exception);
    return 1;
  }
  // The conventions are opposite: Java returns nonzero for success, this returns 0.
  if (result == 0) {
    if (mask & QTR1_ERROR) QTR1_Printf(entry, "%s", t.failed);
    return 1;
  }
  if (mask & QTR1_FLOW) QTR1_Printf(entry, "%s", t.succeeded);
  return 0;
}

const LifecycleTexts kInitTexts = {
    "init", "Error: Unable to get init method id for AgentJNI", "Found method ID for init",
    "Error: exception occurred during init", "Error: Java initialization code failed",
    "Called init successfully."};
const LifecycleTexts kStartTexts = {
    "start", "Error: Unable to get start method id for AgentJNI", "Found method ID for start",
    "Error: exception occurred during start", "Error: Java start code failed",
    "Called start successfully."};
const LifecycleTexts kShutdownTexts = {
    "shutdown", "Error: Unable to get shutdown method id for AgentJNI",
    "Found method ID for shutdown", "Error: exception occurred during shutdown",
    "Error: Java shutdown code failed", "Called shutdown successfully."};

}  // namespace

int SimpleJNI::runInitialization(JNIEnv* env) {
  QTR1_FUNCTION("SimpleJNI::runInitialization");
  QTR1_RETURN(callLifecycle(env, kInitTexts, &qtr1_entry, qtr1_mask));
}

// Unlike init and shutdown, start runs on the calling thread, attached here, rather than on the
// startup env.
int SimpleJNI::startAgent() {
  QTR1_FUNCTION("SimpleJNI::startAgent");
  initVM();
  QTR1_RETURN(callLifecycle(_pThreadEnv, kStartTexts, &qtr1_entry, qtr1_mask));
}

int SimpleJNI::runShutdown(JNIEnv* env) {
  QTR1_FUNCTION("SimpleJNI::runShutdown");
  QTR1_RETURN(callLifecycle(env, kShutdownTexts, &qtr1_entry, qtr1_mask));
}

// Calls AgentJNI.handleTakeAction(user, parameter, command) and returns its int. A missing env or
// capsule, a missing class or method, or a command that cannot be converted gives 1. A Java
// exception gives kTakeActionInternalError.
int SimpleJNI::handleTakeAction(QyogxAutomationCapsule* capsule) {
  QTR1_FUNCTION("SimpleJNI::handleTakeAction");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr || capsule == nullptr) QTR1_RETURN(1);
  jclass cls = nullptr;
  jmethodID mid = findAgentMethod(env, "handleTakeAction",
                                  "(Ljava/lang/String;ILjava/lang/String;)I", &cls);
  if (cls == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to find AgentJNI");
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Found AgentJNI");
  if (mid == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to method id for handleTakeAction");
    env->DeleteLocalRef(cls);
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Found method ID for handleTakeAction");
  jstring juser = nullptr;
  // A null user is passed to Java as null rather than as an empty text. If the conversion fails,
  // the call still goes ahead with null.
  if (capsule->User() != nullptr) {
    juser = newString(env, capsule->User());
    if (juser == nullptr) QTR1_TRACE_IF(QTR1_ERROR, "Error: juser NewStringUTF failed");
  }
  // A null command is sent as an empty text, so only a failed conversion stops the call.
  jstring jcommand = newString(env, capsule->Command() != nullptr ? capsule->Command() : "");
  if (jcommand == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: jcommand NewStringUTF failed");
    deleteLocal(env, juser);
    env->DeleteLocalRef(cls);
    QTR1_RETURN(1);
  }
  jint rc = env->CallStaticIntMethod(cls, mid, juser, static_cast<jint>(capsule->Parameter()),
                                     jcommand);
  if (clearPendingException(env)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: java exception in handleTakeAction");
    // JNI leaves the value undefined (OpenJDK gives 0, "Executed successfully").
    rc = kTakeActionInternalError;
  }
  // Every local reference made here is deleted before returning, because an attached native thread
  // keeps locals until it detaches.
  deleteLocal(env, juser);
  deleteLocal(env, jcommand);
  env->DeleteLocalRef(cls);
  QTR1_RETURN(static_cast<int>(rc));
}

void SimpleJNI::setConfigProperty(const char* name, const char* value) {
  QTR1_FUNCTION("SimpleJNI::setConfigProperty");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr) QTR1_RETURN_VOID();
  jclass cls = nullptr;
  jmethodID mid =
      findAgentMethod(env, "setConfigProperty", "(Ljava/lang/String;Ljava/lang/String;)V", &cls);
  if (cls == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to find AgentJNI");
    QTR1_RETURN_VOID();
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Found AgentJNI");
  if (mid == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to method id for setConfigProperty");
    env->DeleteLocalRef(cls);
    QTR1_RETURN_VOID();
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Found method ID for setConfigProperty");
  jstring jname = nullptr;
  jstring jvalue = nullptr;
  // Each check runs only when the one before it passed; the Java call is made only in the last
  // branch.
  if (name == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: name is null");
  } else if ((jname = newString(env, name)) == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: jname NewStringUTF failed");
  } else if (value == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: value is null");
  } else {
    jvalue = newString(env, value);
    if (jvalue == nullptr) QTR1_TRACE_IF(QTR1_ERROR, "Error: jvalue NewStringUTF failed");
    env->CallStaticVoidMethod(cls, mid, jname, jvalue);
    if (clearPendingException(env))
      QTR1_TRACE_IF(QTR1_ERROR, "Error: java exception in setConfigProperty");
  }
  // Both strings may still be null at this point; deleteLocal skips them.
  deleteLocal(env, jname);
  deleteLocal(env, jvalue);
  env->DeleteLocalRef(cls);
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// Worker set-up

int SimpleJNI::findClass(const char* name) {
  QTR1_FUNCTION("SimpleJNI::findClass");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr) QTR1_RETURN(0);
  // Returns 1 when the named class becomes the worker class. A null name, a failed lookup or a
  // failed global reference gives 0. In every case with an env, the old class and cached method
  // ids are released first; workerObject is left as it was.
  int result = 1;
  jclass found = nullptr;
  if (name == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: No classname specified");
    result = 0;
  } else {
    found = env->FindClass(name);
    if (clearPendingException(env) || found == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: FindClass failed");
      found = nullptr;
      result = 0;
    }
  }
  if (workerClass != nullptr) {
    env->DeleteGlobalRef(workerClass);
    workerClass = nullptr;
  }
  // The cached ids belonged to the old class: a worker whose set-up fails
  // from here on must not reach the previous worker.
  clearMethodIDs();
  if (found != nullptr) {
    // A global reference keeps the class valid across calls and threads; the local one from
    // FindClass is deleted right after.
    workerClass = static_cast<jclass>(env->NewGlobalRef(found));
    if (workerClass == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: NewGlobalRef failed");
      result = 0;
    }
    env->DeleteLocalRef(found);
  }
  QTR1_RETURN(result);
}

// Builds a worker instance from workerClass with its no-argument constructor and makes it
// workerObject, releasing the previous one. The name is only checked for null; the class comes
// from the last findClass or loadObject.
int SimpleJNI::constructClass(const char* name) {
  QTR1_FUNCTION("SimpleJNI::constructClass");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr) QTR1_RETURN(0);
  if (name == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: No classname specified");
    QTR1_RETURN(0);
  }
  if (workerClass == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid class instance.");
    QTR1_RETURN(0);
  }
  jmethodID ctor = env->GetMethodID(workerClass, "<init>", "()V");
  if (clearPendingException(env)) ctor = nullptr;
  if (ctor == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: GetMethodID failed");
    QTR1_RETURN(0);
  }
  int result = 1;
  jobject object = env->NewObject(workerClass, ctor);
  if (clearPendingException(env) || object == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: NewObject failed");
    result = 0;
    if (object == nullptr) QTR1_RETURN(result);
  }
  if (workerObject != nullptr) env->DeleteGlobalRef(workerObject);
  workerObject = env->NewGlobalRef(object);
  if (workerObject == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: NewGlobalRef failed");
    result = 0;
  }
  env->DeleteLocalRef(object);
  QTR1_RETURN(result);
}

// Resets all eight cached ids. The cursor calls and getStringInto treat a null id as "no worker"
// and return their empty result.
void SimpleJNI::clearMethodIDs() {
  midTakeSampleConstructor = midTakeSample = midTakeSampleDestructor = midNext = nullptr;
  midGetStringByInt = midGetStringByString = midGetIntByInt = midGetIntByString = nullptr;
}

// Caches the eight worker methods. The result is either all of them (1) or none: the first failure
// clears the ones already found and gives 0, so no call can use a mix of ids.
int SimpleJNI::loadMethodIDs() {
  QTR1_FUNCTION("SimpleJNI::loadMethodIDs");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr || workerClass == nullptr) QTR1_RETURN(0);
  struct Lookup {
    jmethodID* id;
    const char* name;
    const char* signature;
    const char* error;
  };
  // getString and getInt each have an int and a String overload; the signature is what picks
  // between them.
  const Lookup lookups[] = {
      {&midTakeSampleConstructor, "takeSampleConstructor", "()I",
       "Error: Failed to get takeSampleConstructor method id"},
      {&midTakeSample, "takeSample", "()I", "Error: Failed to get takeSample method id"},
      {&midTakeSampleDestructor, "takeSampleDestructor", "()I",
       "Error: Failed to get takeSampleDestructor method id"},
      {&midNext, "next", "()I", "Error: Failed to get next() method id"},
      {&midGetStringByInt, "getString", "(I)Ljava/lang/String;",
       "Error: Failed to get midGetStringByInt method id"},
      {&midGetStringByString, "getString", "(Ljava/lang/String;)Ljava/lang/String;",
       "Error: Failed to get midGetStringByString method id"},
      {&midGetIntByInt, "getInt", "(I)I", "Error: Failed to get midGetIntByInt method id for class"},
      {&midGetIntByString, "getInt", "(Ljava/lang/String;)I",
       "Error: Failed to get midGetIntByString method id"},
  };
  for (const Lookup& l : lookups) {
    *l.id = env->GetMethodID(workerClass, l.name, l.signature);
    if (clearPendingException(env)) *l.id = nullptr;
    if (*l.id == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "%s", l.error);
      clearMethodIDs();
      QTR1_RETURN(0);
    }
  }
  QTR1_RETURN(1);
}

// Runs findClass, constructClass and loadMethodIDs in that order and stops at the first that gives
// 0. The name uses the slash form, for example "yz6/agent/RealmRequest".
int SimpleJNI::initializeWorker(const char* name) {
  QTR1_FUNCTION("SimpleJNI::initializeWorker");
  if (name == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: No classname specified");
    QTR1_RETURN(0);
  }
  if (!findClass(name)) QTR1_RETURN(0);
  if (!constructClass(name)) QTR1_RETURN(0);
  QTR1_RETURN(loadMethodIDs());
}

// ---------------------------------------------------------------------------
// Request parameters and filters

namespace {

// One instance method of the worker, looked up at each call.
jmethodID workerMethod(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  // Without a worker class there is nothing to look up, so this returns null without calling JNI.
  if (cls == nullptr) return nullptr;
  jmethodID mid = env->GetMethodID(cls, name, signature);
  if (clearPendingException(env)) mid = nullptr;
  return mid;
}

}  // namespace

// The method id is looked up at each call, not cached. A missing method, a missing worker or an
// exception is only traced; the caller gets no result.
void SimpleJNI::setInterval(int value) {
  QTR1_FUNCTION("SimpleJNI::setInterval");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr) QTR1_RETURN_VOID();
  jmethodID mid = workerMethod(env, workerClass, "setInterval", "(I)V");
  if (mid == nullptr || workerObject == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to get setInterval method id");
    QTR1_RETURN_VOID();
  }
  env->CallVoidMethod(workerObject, mid, static_cast<jint>(value));
  if (clearPendingException(env)) QTR1_TRACE_IF(QTR1_ERROR, "Error: java exception in setInterval");
  QTR1_RETURN_VOID();
}

// Same pattern as setInterval, for setSampleType(int).
void SimpleJNI::setSampleType(int value) {
  QTR1_FUNCTION("SimpleJNI::setSampleType");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr) QTR1_RETURN_VOID();
  jmethodID mid = workerMethod(env, workerClass, "setSampleType", "(I)V");
  if (mid == nullptr || workerObject == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to get setSampleType method id");
    QTR1_RETURN_VOID();
  }
  env->CallVoidMethod(workerObject, mid, static_cast<jint>(value));
  if (clearPendingException(env))
    QTR1_TRACE_IF(QTR1_ERROR, "Error: java exception in setSampleType");
  QTR1_RETURN_VOID();
}

// A null text is never passed to Java: it is traced as empty and the call is skipped, as when the
// string cannot be made.
void SimpleJNI::setSituationName(const char* text) {
  QTR1_FUNCTION("SimpleJNI::setSituationName");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr) QTR1_RETURN_VOID();
  const char* shown = text != nullptr ? text : "";
  jmethodID mid = workerMethod(env, workerClass, "setSituationName", "(Ljava/lang/String;)V");
  if (mid == nullptr || workerObject == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to get setSituationName method id [%s]", shown);
    QTR1_RETURN_VOID();
  }
  jstring s = text != nullptr ? newString(env, text) : nullptr;
  if (s == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to get NewStringUTF for situationName [%s]", shown);
    QTR1_RETURN_VOID();
  }
  env->CallVoidMethod(workerObject, mid, s);
  if (clearPendingException(env))
    QTR1_TRACE_IF(QTR1_ERROR, "Error: java exception in setSituationName [%s]", shown);
  env->DeleteLocalRef(s);
  QTR1_RETURN_VOID();
}

// Same pattern as setSituationName, for setDestinationNode(String).
void SimpleJNI::setDestinationNode(const char* text) {
  QTR1_FUNCTION("SimpleJNI::setDestinationNode");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr) QTR1_RETURN_VOID();
  const char* shown = text != nullptr ? text : "";
  jmethodID mid = workerMethod(env, workerClass, "setDestinationNode", "(Ljava/lang/String;)V");
  if (mid == nullptr || workerObject == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to get setDestinationNode method id [%s]", shown);
    QTR1_RETURN_VOID();
  }
  jstring s = text != nullptr ? newString(env, text) : nullptr;
  if (s == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to get NewStringUTF for destinationNode [%s]", shown);
    QTR1_RETURN_VOID();
  }
  env->CallVoidMethod(workerObject, mid, s);
  if (clearPendingException(env))
    QTR1_TRACE_IF(QTR1_ERROR, "Error: java exception in setDestinationNode [%s]", shown);
  env->DeleteLocalRef(s);
  QTR1_RETURN_VOID();
}

// Passes one filter to the worker. The Java method is chosen by dataType: three type codes go to
// addStringFilter and the INT4 and INT2 types go to addIntFilter. For any other type only the
// column string is made and released, and nothing is called. A null env or filter, or an empty
// column name, returns at once.
void SimpleJNI::addFilter(const ROZ1_OZUZOROVEV* filter) {
  QTR1_FUNCTION("SimpleJNI::addFilter");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr || filter == nullptr) QTR1_RETURN_VOID();
  if (filter->columnName[0] == '\0') {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: columnName is null");
    QTR1_RETURN_VOID();
  }
  jstring column = newString(env, filter->columnName);
  if (column == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: jcolumnName NewStringUTF failed");
    QTR1_RETURN_VOID();
  }
  const int type = filter->dataType;
  QTR1_TRACE_IF(QTR1_DETAIL, "dataType = %d", type);
  const jint oper = filter->compareOperator;
  if (type == 448 || type == 452 || type == 460) {
    jmethodID mid = workerMethod(env, workerClass, "addStringFilter",
                                 "(Ljava/lang/String;ILjava/lang/String;)V");
    if (mid == nullptr || workerObject == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to get addStringFilter method id");
    } else if (char* value = YZ2_NewCopyNoPad(filter->value, filter->valueLength)) {
      jstring jvalue = newString(env, value);
      free(value);
      if (jvalue == nullptr) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: jstringValue NewStringUTF failed");
      } else {
        env->CallVoidMethod(workerObject, mid, column, oper, jvalue);
        if (clearPendingException(env))
          QTR1_TRACE_IF(QTR1_ERROR, "Error: java exception in addStringFilter");
        env->DeleteLocalRef(jvalue);
      }
    }
  } else if (type == OGX_DATATYPE_INT4 || type == OGX_DATATYPE_INT2) {
    jmethodID mid = workerMethod(env, workerClass, "addIntFilter", "(Ljava/lang/String;II)V");
    if (mid == nullptr || workerObject == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to get addIntFilter method id");
    } else {
      jint value = 0;
      if (type == OGX_DATATYPE_INT4) {
        int32_t v = 0;
        // memcpy reads four bytes in host byte order without needing the value buffer to be
        // aligned; a null value sends 0.
        if (filter->value != nullptr) memcpy(&v, filter->value, sizeof v);
        value = v;
      } else {
        int16_t v = 0;
        // For INT2 only two bytes are read and sign-extended, so bytes FE FF on a little-endian
        // host send -2.
        if (filter->value != nullptr) memcpy(&v, filter->value, sizeof v);
        value = v;
      }
      env->CallVoidMethod(workerObject, mid, column, oper, value);
      if (clearPendingException(env))
        QTR1_TRACE_IF(QTR1_ERROR, "Error: exception occurred while calling addIntFilter");
    }
  }
  // The column string is released on every path that created it.
  env->DeleteLocalRef(column);
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// Row cursor

namespace {

// One cached "()I" or "(I)I" method of the worker; 0 after an exception.
int callCursor(JNIEnv* env, jobject worker, jmethodID mid, bool withIndex, jint index,
               bool* failed) {
  *failed = false;
  // A missing env, worker or cached id gives 0 without a call. *failed is set only for an
  // exception, which is how callers tell an exception from a Java result of 0.
  if (env == nullptr || worker == nullptr || mid == nullptr) return 0;
  jint rc = withIndex ? env->CallIntMethod(worker, mid, index) : env->CallIntMethod(worker, mid);
  if (clearPendingException(env)) {
    *failed = true;
    return 0;
  }
  return rc;
}

}  // namespace

// Defines the four no-argument cursor methods, which differ only in the cached id they call and
// the name in the error text.
#define YZ2_CURSOR_CALL(function, member, text)                                    \
  int SimpleJNI::function() {                                                      \
    QTR1_FUNCTION("SimpleJNI::" #function);                                        \
    initVM();                                                                      \
    bool failed = false;                                                           \
    int rc = callCursor(_pThreadEnv, workerObject, member, false, 0, &failed);     \
    if (failed) QTR1_TRACE_IF(QTR1_ERROR, "Error: exception occurred while calling " text); \
    QTR1_RETURN(rc);                                                               \
  }

YZ2_CURSOR_CALL(takeSampleConstructor, midTakeSampleConstructor, "takeSampleConstructor")
YZ2_CURSOR_CALL(takeSample, midTakeSample, "takeSample")
YZ2_CURSOR_CALL(takeSampleDestructor, midTakeSampleDestructor, "takeSampleDestructor")
YZ2_CURSOR_CALL(next, midNext, "next")
#undef YZ2_CURSOR_CALL

int SimpleJNI::getInt(int index) {
  QTR1_FUNCTION("SimpleJNI::getInt");
  initVM();
  bool failed = false;
  // Calls the cached getInt(int); a missing worker or id gives 0 just as an exception does, but
  // only the exception is traced.
  int rc = callCursor(_pThreadEnv, workerObject, midGetIntByInt, true, index, &failed);
  if (failed)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: exception occurred while calling getInt for columnIndex [%d]",
                  index);
  QTR1_RETURN(rc);
}

void SimpleJNI::getString(int index, char* field, int length) {
  QTR1_FUNCTION("SimpleJNI::getString");
  // Fills the field to its full width with blanks and writes no terminator.
  getStringInto(index, field, length, true, &qtr1_entry, qtr1_mask);
  QTR1_RETURN_VOID();
}

void SimpleJNI::getStringNoPad(int index, char* field, int length) {
  QTR1_FUNCTION("SimpleJNI::getStringNoPad");
  // Fills the rest of the field with NUL characters and stops the copy at the first NUL byte in
  // the text.
  getStringInto(index, field, length, false, &qtr1_entry, qtr1_mask);
  QTR1_RETURN_VOID();
}

// Traces at the caller's entry; `pad` chooses blanks (getString) or NUL
// characters (getStringNoPad) and the texts.
void SimpleJNI::getStringInto(int index, char* field, int length, bool pad, QTR1_Entry* entry,
                              unsigned mask) {
  // QTR1_TRACE_IF uses the names qtr1_entry and qtr1_mask, so these locals send the lines traced
  // here to the calling method's entry and mask.
  QTR1_Entry& qtr1_entry = *entry;
  const unsigned qtr1_mask = mask;
  initVM();
  // A null field or a width of zero or less writes nothing at all.
  if (field == nullptr || length <= 0) return;
  const char fill = pad ? ' ' : '\0';
  field[0] = '\0';
  JNIEnv* env = _pThreadEnv;
  // Without an env, a worker or the cached getString(int) id, the whole field gets the fill
  // character, as the no-VM test expects.
  if (env == nullptr || workerObject == nullptr || midGetStringByInt == nullptr) {
    memset(field, fill, static_cast<size_t>(length));
    return;
  }
  jstring s = static_cast<jstring>(env->CallObjectMethod(workerObject, midGetStringByInt,
                                                         static_cast<jint>(index)));
  if (clearPendingException(env)) {
    memset(field, fill, static_cast<size_t>(length));
    if (pad) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: exception occurred while calling getString for columnIndex [%d]", index);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: exception occurred while calling getStringNoPad for columnIndex [%d]",
                    index);
    }
    // A reference returned together with an exception is still released.
    deleteLocal(env, s);
    return;
  }
  // A Java null fills the field like a failure but is not traced.
  if (s == nullptr) {
    memset(field, fill, static_cast<size_t>(length));
    return;
  }
  // The length is in bytes of the VM's modified UTF-8, not counting a terminator. The copy is cut
  // at the field width, so a character of several bytes can be split at the end. For example, "ab"
  // into width 4 gives "ab  " with padding, or "ab" and two NULs without.
  jsize utfLength = env->GetStringUTFLength(s);
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (clearPendingException(env)) chars = nullptr;
  if (chars == nullptr) {
    if (pad) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: GetStringUTFChars return NULL for columnIndex [%d]", index);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: GetStringUTFChars returned NULL for columnIndex [%d]",
                    index);
    }
    memset(field, fill, static_cast<size_t>(length));
  } else {
    size_t n = static_cast<size_t>(utfLength);
    if (!pad) n = strnlen(chars, n);
    if (n > static_cast<size_t>(length)) n = static_cast<size_t>(length);
    memcpy(field, chars, n);
    memset(field + n, fill, static_cast<size_t>(length) - n);
    // The characters are released only when they were obtained; the string reference is deleted on
    // both paths below.
    env->ReleaseStringUTFChars(s, chars);
  }
  env->DeleteLocalRef(s);
}

// ---------------------------------------------------------------------------
// Worker store

int SimpleJNI::storeObject(const char* situation) {
  QTR1_FUNCTION("SimpleJNI::storeObject");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr) QTR1_RETURN(0);
  const std::string agent = agentClassName();
  jclass cls = nullptr;
  jmethodID mid =
      findAgentMethod(env, "storeObject", "(Ljava/lang/String;Ljava/lang/Object;)V", &cls);
  if (cls == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to find %s", agent.c_str());
    QTR1_RETURN(0);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Found %s", agent.c_str());
  if (mid == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to get storeObject method id for [%s]", agent.c_str());
    env->DeleteLocalRef(cls);
    QTR1_RETURN(0);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Found storeObject method id for [%s]", agent.c_str());
  // Passes the current workerObject, which may be null, to AgentJNI.storeObject under the
  // situation name. The result is 1 on success and 0 on any failure, including a null situation.
  int result = 1;
  if (situation == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: situation is null");
    result = 0;
  } else if (jstring s = newString(env, situation)) {
    env->CallStaticVoidMethod(cls, mid, s, workerObject);
    if (clearPendingException(env)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: exception occurred during storeObject call for situation [%s]",
                    situation);
      result = 0;
    }
    env->DeleteLocalRef(s);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to get NewStringUTF for situation [%s]", situation);
    result = 0;
  }
  env->DeleteLocalRef(cls);
  QTR1_RETURN(result);
}

int SimpleJNI::removeObject(const char* situation) {
  QTR1_FUNCTION("SimpleJNI::removeObject");
  initVM();
  JNIEnv* env = _pThreadEnv;
  // Returns 0 for success and 1 for a missing env, class or method or a Java exception. A null
  // situation or a failed string conversion is traced but still gives 0.
  if (env == nullptr) QTR1_RETURN(1);
  const std::string agent = agentClassName();
  jclass cls = nullptr;
  jmethodID mid = findAgentMethod(env, "removeObject", "(Ljava/lang/String;)V", &cls);
  if (cls == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to find %s", agent.c_str());
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Found %s", agent.c_str());
  if (mid == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to get removeObject method id for %s", agent.c_str());
    env->DeleteLocalRef(cls);
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Found removeObject method ID for %s", agent.c_str());
  int result = 0;
  if (situation == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: situation is null");
  } else if (jstring s = newString(env, situation)) {
    env->CallStaticVoidMethod(cls, mid, s);
    if (clearPendingException(env)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: exception occurred during removeObject for situation [%s]",
                    situation);
      result = 1;
    }
    env->DeleteLocalRef(s);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Failed to get NewStringUTF for situation [%s]", situation);
  }
  env->DeleteLocalRef(cls);
  QTR1_RETURN(result);
}

int SimpleJNI::loadObject(const char* situation) {
  QTR1_FUNCTION("SimpleJNI::loadObject");
  initVM();
  JNIEnv* env = _pThreadEnv;
  if (env == nullptr) QTR1_RETURN(0);
  const std::string agent = agentClassName();
  const char* shown = situation != nullptr ? situation : "";
  // FindClass is used directly rather than findAgentMethod, so a missing class and a missing
  // method get their own error texts.
  jclass cls = env->FindClass(agent.c_str());
  if (clearPendingException(env)) cls = nullptr;
  if (cls == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: FindClass failed for [%s]", agent.c_str());
    QTR1_RETURN(0);
  }
  jmethodID mid = env->GetStaticMethodID(cls, "loadObject", "(Ljava/lang/String;)Ljava/lang/Object;");
  if (clearPendingException(env)) mid = nullptr;
  if (mid == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: GetStaticMethodID failed for loadObject method of %s",
                  agent.c_str());
    env->DeleteLocalRef(cls);
    QTR1_RETURN(0);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Found loadObject method id for %s", agent.c_str());
  jstring s = situation != nullptr ? newString(env, situation) : nullptr;
  if (s == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: NewStringUTF failed for [%s]", shown);
    env->DeleteLocalRef(cls);
    QTR1_RETURN(0);
  }
  // The result stays 0 unless the loaded object becomes the worker and all its method ids load.
  int result = 0;
  // Fetches the object stored for the situation. It becomes workerObject, its own class replaces
  // workerClass, and the method ids are reloaded for that class.
  jobject object = env->CallStaticObjectMethod(cls, mid, s);
  if (clearPendingException(env)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: loadObject call failed for [%s]", shown);
  }
  jclass objectClass = nullptr;
  if (object == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: loadObject returned null for [%s]", shown);
  } else {
    // The old worker object is released before the new reference is taken, so after this point
    // only the loaded object can be the worker.
    if (workerObject != nullptr) env->DeleteGlobalRef(workerObject);
    workerObject = env->NewGlobalRef(object);
    if (workerObject == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: NewGlobalRef failed");
    } else if ((objectClass = env->GetObjectClass(object)) == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: GetObjectClass failed");
    } else {
      if (workerClass != nullptr) env->DeleteGlobalRef(workerClass);
      // The cached ids belonged to the old class and are cleared before the new class is stored.
      clearMethodIDs();
      workerClass = static_cast<jclass>(env->NewGlobalRef(objectClass));
      if (workerClass == nullptr) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: NewGlobalRef failed");
      } else {
        result = loadMethodIDs();
      }
    }
  }
  // The local object and class references are released on every path; the globals made above keep
  // the worker alive.
  deleteLocal(env, objectClass);
  deleteLocal(env, object);
  env->DeleteLocalRef(s);
  env->DeleteLocalRef(cls);
  QTR1_RETURN(result);
}
