// A libjvm.so stand-in without JNI_CreateJavaVM.
extern "C" int fake_jvm_marker() { return 1; }
