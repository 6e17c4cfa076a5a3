// A shared library without the creation entry.
extern "C" int comTestNothing() { return 0; }
