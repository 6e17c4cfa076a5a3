// Run-time loading of one shared library and lookup of its symbols.
#pragma once

class YPZ_DynamicLibrary {
 public:
  virtual ~YPZ_DynamicLibrary() = default;
  // 0; 3 when a library is already loaded (it stays loaded); else the
  // system's error code (126, module not found, for a failed dlopen).
  virtual int LoadLibrary(const char* name) = 0;
  // 0 after an unload; 2 when nothing is loaded; else the system's error code.
  virtual int UnloadLibrary() = 0;
  // The symbol's address, or null (also when nothing is loaded).
  virtual void* GetSymbol(const char* name) = 0;
};

// Holds at most one library. Deleting the object never unloads it: the
// library stays loaded for the process unless UnloadLibrary is called.
class YPZ_DynamicLibraryNT : public YPZ_DynamicLibrary {
 public:
  YPZ_DynamicLibraryNT() = default;
  ~YPZ_DynamicLibraryNT() override;
  YPZ_DynamicLibraryNT(const YPZ_DynamicLibraryNT&) = delete;
  YPZ_DynamicLibraryNT& operator=(const YPZ_DynamicLibraryNT&) = delete;

  // Tries dlopen(name, RTLD_NOW), then, for a bare name without ".so",
  // "lib<name>.so". The name is stored (cut to 31 characters) either way.
  int LoadLibrary(const char* name) override;
  int UnloadLibrary() override;
  void* GetSymbol(const char* name) override;

  const char* Name() const { return _name; }
  bool Loaded() const { return _module != nullptr; }

 private:
  void* _module = nullptr;
  char _name[32] = {};
};

// The system error code of a library that cannot be found or loaded.
constexpr int YPZ_MODULE_NOT_FOUND = 126;

// A new YPZ_DynamicLibraryNT with nothing loaded, or null without memory.
YPZ_DynamicLibrary* CreateDynamicLibrary();
