// Registration bindings: one per node that registered with the proxy (an
// agent over RPC, a subnode behind an agent, a host found by discovery),
// held in the process-wide registration list (RegistrationList.h).
//
// Lifetime: a binding counts its users. It is created with one use, which
// its creator owns; the registration list holds a use of every binding it
// keeps, and a lookup hands out a use of its own (RegBindRef). The binding
// is deleted when its last use is released, so a binding that the list
// replaces or removes stays valid for callers that still hold it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

enum : int {
  REGBIND_HOST = 0,            // HostBind
  REGBIND_RPC = 1,             // RPCBind
  REGBIND_SUBNODE = 2,         // SubnodeBind
  REGBIND_RPC_NOT_READY = 4,   // RPCBindNotReady
};

enum : size_t {
  REGBIND_NODE_FIELD = 132,      // node name field
  REGBIND_NODE_MAX = 127,        // characters kept of a node name
  REGBIND_AFFINITY_FIELD = 44,
  REGBIND_AFFINITY_MAX = 43,
  REGBIND_PARENT_FIELD = 129,
  REGBIND_PRODUCT_FIELD = 9,
  REGBIND_VERSION_TEXT_FIELD = 11,
};

// The feature text whose bit in an affinity marks an internationalised node.
extern const char kRegBindI18nFeature[];

// Reads the registration file's lines whole: a line longer than its field
// keeps its first characters and the rest of the line is dropped. After a
// missing line ok() is false.
class RegLineReader {
 public:
  explicit RegLineReader(FILE* file) : _file(file) {}
  /// The next line into `field` (at most `keep` characters, terminated);
  /// false at the end of the file.
  bool Line(char* field, size_t keep);
  /// The next line as a decimal number (0 when it is none).
  int32_t Number();
  bool ok() const { return _ok; }

 private:
  FILE* _file;
  bool _ok = true;
};

class RegBind {
 public:
  RegBind(const char* node, int32_t version, int32_t level, const char* affinity);
  /// Node name, affinity, version and level lines of a file record (the
  /// record's "*" and kind lines were read by the caller).
  explicit RegBind(RegLineReader& in);
  RegBind(const RegBind&) = delete;
  RegBind& operator=(const RegBind&) = delete;

  /// One more use; Release gives it back and deletes the binding after the
  /// last one.
  void Use() { _uses.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  /// Takes `other`'s data (the base: version, level and affinity).
  /// REQUIRES: other.kind() == kind().
  virtual void NewBindAddress(const RegBind& other);
  virtual int kind() const = 0;
  /// The parent node's name, or null.
  virtual const char* parent() const { return nullptr; }
  virtual int32_t status() const { return _status; }
  /// This process's listening address in the node's family, or null.
  virtual const char* ProxyAddress() const { return nullptr; }
  virtual int NodeHostName(char* buffer, size_t size) const;
  virtual int NodeAddress(char* buffer, size_t size) const;
  virtual int PatchLevel(char* buffer, size_t size) const;
  /// Appends this binding's record; 0 or the error number of the failing
  /// write.
  virtual int writeRegistration(FILE* file) const;

  const char* node() const { return _node; }
  const char* affinity() const { return _affinity; }
  int32_t version() const { return _version; }
  int32_t level() const { return _level; }
  int32_t ownStatus() const { return _status; }
  int32_t flag() const { return _flag; }
  time_t registrationTime() const { return _time; }
  bool internationalised() const { return _internationalised != 0; }
  bool hasSubnodes() const { return _hasSubnodes != 0; }
  void setHasSubnodes() { _hasSubnodes = 1; }

 protected:
  virtual ~RegBind() = default;
  /// The "*", kind, node, affinity, version and level lines.
  int writeHeader(FILE* file, int kind) const;
  /// Traces a failed write of this node's record and returns its error.
  int writeFailed(int error) const;
  void setAffinity(const char* affinity);
  void touch();

  char _node[REGBIND_NODE_FIELD] = {};
  int32_t _status = 0;
  time_t _time = 0;
  int32_t _flag = 1;
  int32_t _version = 0;
  int32_t _level = 0;
  char _affinity[REGBIND_AFFINITY_FIELD] = {};
  int16_t _hasSubnodes = 0;
  int32_t _internationalised = 0;

 private:
  std::atomic<int> _uses{1};
};

// A host found by auto discovery, or read from the file.
class HostBind : public RegBind {
 public:
  explicit HostBind(const char* node) : RegBind(node, 0, 0, nullptr) {}
  explicit HostBind(RegLineReader& in) : RegBind(in) {}
  int kind() const override { return REGBIND_HOST; }
};

// A subnode behind a parent node.
class SubnodeBind : public RegBind {
 public:
  SubnodeBind(const char* node, const char* parent, const char* affinity, const char* product,
              const char* versionText, int32_t level);
  explicit SubnodeBind(RegLineReader& in);

  int kind() const override { return REGBIND_SUBNODE; }
  const char* parent() const override { return _parent; }
  /// The parent's status; 0 when the parent is not registered.
  int32_t status() const override;
  const char* ProxyAddress() const override;
  /// The parent's host name; 1 when the parent is not registered.
  int NodeHostName(char* buffer, size_t size) const override;
  int writeRegistration(FILE* file) const override;

  const char* product() const { return _product; }
  const char* versionText() const { return _versionText; }
  /// A new registration through the same parent with flag "Y".
  void Update(const char* product, const char* versionText, int32_t level);

 private:
  char _parent[REGBIND_PARENT_FIELD] = {};
  char _product[REGBIND_PRODUCT_FIELD] = {};
  char _versionText[REGBIND_VERSION_TEXT_FIELD] = {};
};

// A use of a binding, released when it goes.
class RegBindRef {
 public:
  RegBindRef() = default;
  /// Adopts one use that the caller owns.
  explicit RegBindRef(RegBind* adopted) : _b(adopted) {}
  ~RegBindRef() { reset(); }
  RegBindRef(RegBindRef&& o) noexcept : _b(o._b) { o._b = nullptr; }
  RegBindRef& operator=(RegBindRef&& o) noexcept {
    if (this != &o) {
      reset();
      _b = o._b;
      o._b = nullptr;
    }
    return *this;
  }
  RegBindRef(const RegBindRef&) = delete;
  RegBindRef& operator=(const RegBindRef&) = delete;

  /// Takes a use of `b` of its own (b may be null).
  static RegBindRef Share(RegBind* b) {
    if (b) b->Use();
    return RegBindRef(b);
  }
  void reset(RegBind* adopted = nullptr) {
    if (_b) _b->Release();
    _b = adopted;
  }
  /// Gives the use up to the caller.
  RegBind* release() {
    RegBind* b = _b;
    _b = nullptr;
    return b;
  }
  RegBind* get() const { return _b; }
  RegBind* operator->() const { return _b; }
  explicit operator bool() const { return _b != nullptr; }

 private:
  RegBind* _b = nullptr;
};

// Copies at most `keep` characters of `text` (null: none) into `field`.
void RegBindCopy(char* field, const char* text, size_t keep);
