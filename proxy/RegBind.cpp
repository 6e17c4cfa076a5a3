/*
 * Holds the registration bindings' shared data, their use counting and their file form. A record
 * is a "*" line, a kind line, then node, affinity, version and level lines written by writeHeader,
 * followed by any subclass lines. The reading constructors consume the same lines in the same
 * order through RegLineReader, after the caller has read "*" and kind. SubnodeBind stores its
 * parent by name and looks the parent up in the registration list on each status, address or
 * host-name query.
 */
#include "RegBind.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "OGX_Utilities.h"
#include "RegistrationList.h"
#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("ypzrgbnd", "01.00");

const char kRegBindI18nFeature[] = "0000000000000000000000000000000000000008000";

void RegBindCopy(char* field, const char* text, size_t keep) {
  // n never exceeds keep, so field must hold keep + 1 bytes.
  size_t n = text ? strnlen(text, keep) : 0;
  if (n) memcpy(field, text, n);
  field[n] = 0;
}

bool RegLineReader::Line(char* field, size_t keep) {
  size_t n = 0;
  int c;
  bool any = false;
  // Characters past keep are read and dropped, so the next call starts on the next line; an empty
  // line still counts as read.
  while ((c = fgetc(_file)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n < keep) field[n++] = static_cast<char>(c);
  }
  // A line end written on Windows arrives as "\r\n".
  if (n > 0 && field[n - 1] == '\r' && c == '\n') --n;
  field[n] = 0;
  // Only end of file with nothing read fails; a last line without a line end is still returned.
  if (!any) _ok = false;
  return any;
}

int32_t RegLineReader::Number() {
  char text[32];
  if (!Line(text, sizeof text - 1)) return 0;
  // Text that is not a number gives 0, the same as a missing line.
  return static_cast<int32_t>(strtol(text, nullptr, 10));
}

RegBind::RegBind(const char* node, int32_t version, int32_t level, const char* affinity)
    : _version(version), _level(level) {
  RegBindCopy(_node, node, REGBIND_NODE_MAX);
  _time = QKV1_GetTime();
  if (affinity) setAffinity(affinity);
}

RegBind::RegBind(RegLineReader& in) {
  in.Line(_node, REGBIND_NODE_MAX);
  char affinity[REGBIND_AFFINITY_FIELD];
  in.Line(affinity, REGBIND_AFFINITY_MAX);
  _version = in.Number();
  _level = in.Number();
  _time = QKV1_GetTime();
  // A missing affinity line leaves it empty, and the internationalised flag is still recomputed.
  setAffinity(affinity);
}

void RegBind::setAffinity(const char* affinity) {
  QTR1_FUNCTION("RegBind::setAffinity");
  RegBindCopy(_affinity, affinity, REGBIND_AFFINITY_MAX);
  // Recomputed on each call, so NewBindAddress keeps it in step with the new affinity.
  _internationalised = OGX_CheckForFeatureBit(_affinity, kRegBindI18nFeature);
  if (_internationalised)
    QTR1_TRACE_IF(QTR1_FLOW, "*INFO: Registering entity %s is internationalized.", _node);
  else
    QTR1_TRACE_IF(QTR1_FLOW, "*INFO: Registering entity %s is NOT internationalized. <%s>", _node,
                  _affinity);
}

void RegBind::touch() {
  _time = QKV1_GetTime();
  _flag = 1;
}

void RegBind::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last use; acq_rel
  // orders the other users' writes before the delete.
  if (_uses.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void RegBind::NewBindAddress(const RegBind& other) {
  // The node name is kept; only version, level and affinity are taken.
  _version = other._version;
  _level = other._level;
  setAffinity(other._affinity);
}

int RegBind::NodeHostName(char* buffer, size_t size) const {
  if (buffer && size) buffer[0] = 0;
  return 0;
}

int RegBind::NodeAddress(char* buffer, size_t size) const {
  if (buffer && size) buffer[0] = 0;
  return 0;
}

int RegBind::PatchLevel(char* buffer, size_t size) const {
  if (buffer && size) buffer[0] = 0;
  return 0;
}

int RegBind::writeFailed(int error) const {
  QTR1_FUNCTION("RegBind::writeRegistration");
  QTR1_TRACE_IF(QTR1_ERROR, "Error writing node %s to  registration file: %d", _node, error);
  // An errno of 0 becomes EIO, so a failed write never returns 0.
  return error ? error : EIO;
}

int RegBind::writeHeader(FILE* file, int kind) const {
  if (fprintf(file, "*\n%d\n%s\n%s\n%d\n%d\n", kind, _node, _affinity, _version, _level) < 0)
    return writeFailed(errno);
  return 0;
}

int RegBind::writeRegistration(FILE* file) const { return writeHeader(file, kind()); }

SubnodeBind::SubnodeBind(const char* node, const char* parent, const char* affinity,
                         const char* product, const char* versionText, int32_t level)
    : RegBind(node, 0, level, affinity) {
  RegBindCopy(_parent, parent, REGBIND_NODE_MAX);
  RegBindCopy(_product, product, REGBIND_PRODUCT_FIELD - 1);
  RegBindCopy(_versionText, versionText, REGBIND_VERSION_TEXT_FIELD - 1);
}

SubnodeBind::SubnodeBind(RegLineReader& in) : RegBind(in) {
  in.Line(_parent, REGBIND_NODE_MAX);
  in.Line(_product, 7);
  in.Line(_versionText, 9);
}

void SubnodeBind::Update(const char* product, const char* versionText, int32_t level) {
  RegBindCopy(_product, product, REGBIND_PRODUCT_FIELD - 1);
  RegBindCopy(_versionText, versionText, REGBIND_VERSION_TEXT_FIELD - 1);
  _level = level;
  touch();
}

// A subnode answers for its parent; a parent that is itself a subnode has
// nothing to give (and a ring of subnodes cannot recurse).
int32_t SubnodeBind::status() const {
  RegBindRef p;
  // p holds its own use of the parent until return, and a failed lookup gives 0.
  if (QYOGX_FindRegistration(_parent, &p) != 0) return 0;
  return p->ownStatus();
}

const char* SubnodeBind::ProxyAddress() const {
  RegBindRef p;
  // A parent that is itself a subnode gives null instead of the chain being followed.
  if (QYOGX_FindRegistration(_parent, &p) != 0 || p->kind() == REGBIND_SUBNODE) return nullptr;
  return p->ProxyAddress();
}

int SubnodeBind::NodeHostName(char* buffer, size_t size) const {
  RegBindRef p;
  if (QYOGX_FindRegistration(_parent, &p) != 0 || p->kind() == REGBIND_SUBNODE) {
    if (buffer && size) buffer[0] = 0;
    return 1;
  }
  return p->NodeHostName(buffer, size);
}

int SubnodeBind::writeRegistration(FILE* file) const {
  int rc = writeHeader(file, REGBIND_SUBNODE);
  if (rc) return rc;
  // Parent, product and version text follow the header in the order the reading constructor takes
  // them.
  if (fprintf(file, "%s\n%s\n%s\n", _parent, _product, _versionText) < 0)
    return writeFailed(errno);
  return 0;
}
