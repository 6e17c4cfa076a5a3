// A libjvm.so stand-in whose JNI_CreateJavaVM refuses to create a VM. It
// prints the PATH it was loaded under, for the test to compare.
#include <jni.h>

#include <cstdio>
#include <cstdlib>

extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void* /*args*/) {
  const char* path = getenv("PATH");
  printf("FAKE PATH=%s\n", path != nullptr ? path : "");
  fflush(stdout);
  *vm = nullptr;
  *env = nullptr;
  return -1;
}
