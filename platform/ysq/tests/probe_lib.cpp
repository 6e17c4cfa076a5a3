// Loaded by the loading tests.
extern "C" int ysqProbe() { return 42; }
