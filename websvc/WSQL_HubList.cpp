// The hub list: reading the hub list file, the default and local hubs, and
// adding and removing hubs in the file at run time.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include <strings.h>

#include "OGX_Utilities.h"
#include "TextBuffer.h"
#include "WSQL_Host.h"
#include "WSQL_HubList.h"
#include "WSQL_Listeners.h"
#include "WSQL_Server.h"
#include "YSZ_XML.h"
#include "qkv1.h"
#include "qsf1.h"
#include "qtr1.h"
#include "textUtils.h"
#include "yhb_host.h"

QTR1_UNIT("websvc", "06.10");

using websvc::LinkedList;
using websvc::LinkedListIter;

namespace {

const char kDefaultHubFile[] = "yszxhubs.xml";
// The built-in default hub: the location broker of this host.
const char kDefaultHubAddress[] = "ip:#127.0.0.1";

// Stays "HTML" until WSQL_FixDirectory reads YSZ_DIRECTORY; every hub file path and the sites path
// are built from it, so it should be fixed before the hub list is built.
std::string g_directory = "HTML";
// Read and replaced without the lifetime lock by WSQL_GetHubList and WSQL_SetHubList; the
// lock-holding functions below load it once and work on that pointer.
std::atomic<LinkedList*> g_hubList{nullptr};
// Serialises the rewrites of the hub list file.
std::mutex g_hubFileMutex;
// Held while a stop walks the list, so that the list is not deleted under it.
std::mutex g_hubListLifetime;

// Treats a set but empty variable like an unset one, so YSZ_HUB_FILE="" still yields the default
// file name.
const char* setting(const char* name, const char* fallback) {
  const char* v = QKV1_GetEnv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

const char* hubFileName() { return setting("YSZ_HUB_FILE", kDefaultHubFile); }

// Joins with a single "/", so `name` is taken relative to the web-service directory; a leading "/"
// in `name` would not make it absolute.
std::string inDirectory(const char* name) { return std::string(WSQL_GetDirectory()) + "/" + name; }

// The hub list decides who may update the hubs: it and its backup are the
// running user's alone, whatever the umask.
const mode_t kHubFileMode = 0600;

// The hub list file or its backup, when it is the running user's own and
// group or others may write it (left by an earlier version or a loose
// umask), is taken over before it is read: a fresh kHubFileMode file with
// its content replaces it, and the safe-file routine says so once. Another
// user's file is read as it is.
void takeOverHubFile(const std::string& path) {
  QTR1_FUNCTION("takeOverHubFile");
  struct stat st;
  // lstat does not follow links, so a symbolic link fails S_ISREG and is left alone; (st.st_mode &
  // 022) == 0 means neither group nor others may write, and nothing is done.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) == 0)
    QTR1_RETURN_VOID();
  int fd = QSF1_OpenTrusted(path.c_str(), O_RDONLY, 077 & ~kHubFileMode, kHubFileMode);
  if (fd < 0)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not take over %s: %s", path.c_str(), QSF1_ErrorText(errno));
  else
    close(fd);
  QTR1_RETURN_VOID();
}

// A new temporary beside the hub list file for its next version; its name
// within the web-service directory in `name`.
FILE* newHubFileVersion(const char* file, std::string* name) {
  QTR1_FUNCTION("newHubFileVersion");
  std::string temporary;
  FILE* out = QSF1_CreateTemporaryStream(inDirectory(file), temporary, "w", kHubFileMode);
  if (out == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to open a temporary beside %s, errno=%d", inDirectory(file).c_str(), errno);
    return nullptr;
  }
  *name = temporary.substr(temporary.rfind('/') + 1);
  return out;
}

// Flushes, syncs and closes the new version; removes it when any step fails.
bool finishHubFileVersion(FILE* out, bool ok, const std::string& name) {
  QTR1_FUNCTION("finishHubFileVersion");
  // Each call comes before `&& ok`, so fsync and fclose still run after an earlier failure and the
  // stream is always closed.
  ok = fflush(out) == 0 && ok;
  ok = fsync(fileno(out)) == 0 && ok;
  ok = fclose(out) == 0 && ok;
  if (!ok) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not write %s", name.c_str());
    (void)remove(inDirectory(name.c_str()).c_str());
  }
  return ok;
}

// The first element named `tag` below `node` in document order. The walk
// keeps its own path, so that a deep file costs heap, not stack.
YSZ_DOMNode* firstDescendant(YSZ_DOMNode* node, const char* tag) {
  // Holds the nodes whose children are being walked; each node's getNextChild cursor is its own,
  // so resuming a parent continues where it left off.
  std::vector<YSZ_DOMNode*> path{node};
  YSZ_DOMNode* child = node->getFirstChild();
  YSZ_DOMNode* found = nullptr;
  // Preorder walk: for root R with children A(a1) and B, the order tested is A, a1, B; `node`
  // itself is never tested (firstOrSelf does that).
  while (found == nullptr && !path.empty()) {
    if (child == nullptr) {
      path.pop_back();  // its children are done
      child = path.empty() ? nullptr : path.back()->getNextChild();
    } else if (strcmp(child->getTagname(), tag) == 0) {
      found = child;
    } else {
      path.push_back(child);
      child = child->getFirstChild();
    }
  }
  // The nodes still on the path had their child cursors moved; rewinding them lets later walks
  // over the same nodes start from the first child.
  for (YSZ_DOMNode* n : path) n->rewindChildren();
  return found;
}

YSZ_DOMNode* firstOrSelf(YSZ_DOMNode* node, const char* tag) {
  if (strcmp(node->getTagname(), tag) == 0) return node;
  return firstDescendant(node, tag);
}

// A missing node or value reads as the empty text, which the callers treat as absent.
const char* valueOf(YSZ_DOMNode* node) {
  return node != nullptr && node->getValue() != nullptr ? node->getValue() : "";
}

// The non-empty `User` values of the first `group` element in the hub, as
// a new list of heap texts; none when there is no such element or no user.
LinkedList* userList(YSZ_DOMNode* hubNode, const char* group, const char* alias) {
  QTR1_FUNCTION("userList");
  YSZ_DOMNode* element = firstDescendant(hubNode, group);
  if (element == nullptr || element->getNumChildren() == 0) return nullptr;
  LinkedList* users = nullptr;
  for (YSZ_DOMNode* u = element->getFirstChild(); u != nullptr; u = element->getNextChild()) {
    if (strcmp(u->getTagname(), "User") != 0 || *valueOf(u) == '\0') continue;
    // Created only at the first non-empty User, so a group holding no users gives null instead of
    // an empty list.
    if (users == nullptr) users = new (std::nothrow) LinkedList(nullptr);
    char* copy = dupText(valueOf(u));
    // A user whose copy or append fails is dropped alone; the remaining users are still read.
    if (users == nullptr || copy == nullptr || users->AppendEntry(copy) != websvc::kListOk) {
      free(copy);
      continue;
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "Hub %s: %s user %s added", alias, group, copy);
  }
  return users;
}

bool appendHub(LinkedList** list, WSQL_Hub* hub) {
  // The list takes the hub over; when it cannot, the hub is deleted here and the caller must not
  // use it after false.
  if (*list == nullptr) *list = new (std::nothrow) LinkedList(nullptr);
  if (*list == nullptr || (*list)->AppendEntry(hub) != websvc::kListOk) {
    delete hub;
    return false;
  }
  return true;
}

// A text holding a line end cannot stand in a one-line element.
bool hasLineEnd(const char* text) { return text != nullptr && strpbrk(text, "\r\n") != nullptr; }

// Escapes the five XML special characters so that a value written into the hub file cannot open or
// close an element; null is written as empty.
std::string escaped(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Position of the first "<" in `line`, or null.
const char* firstTag(const char* line) { return strchr(line, '<'); }

}  // namespace

const char* WSQL_GetDirectory() { return g_directory.c_str(); }

void WSQL_FixDirectory() { g_directory = setting("YSZ_DIRECTORY", "HTML"); }

LinkedList* WSQL_GetHubList() { return g_hubList.load(); }

void WSQL_SetHubList(LinkedList* list) { g_hubList = list; }

// The lifetime lock is held for every visit, so `visit` must not call WSQL_AddHubToList,
// WSQL_RemoveHubFromList or WSQL_RetireHubList, which take the same non-recursive mutex.
void WSQL_VisitHubs(const std::function<void(WSQL_Hub*)>& visit) {
  std::lock_guard<std::mutex> guard(g_hubListLifetime);
  LinkedList* list = g_hubList.load();
  if (list == nullptr) return;
  LinkedListIter walk(list);
  while (auto* hub = static_cast<WSQL_Hub*>(walk.Next())) visit(hub);
}

// Creates the list on first use and publishes it; 2 stands for either allocation or append
// failure.
int WSQL_AddHubToList(WSQL_Hub* hub) {
  std::lock_guard<std::mutex> guard(g_hubListLifetime);
  LinkedList* list = g_hubList.load();
  if (list == nullptr) {
    list = new (std::nothrow) LinkedList(nullptr);
    if (list == nullptr) return 2;
    g_hubList = list;
  }
  return list->AppendEntry(hub) == websvc::kListOk ? 0 : 2;
}

int WSQL_RemoveHubFromList(WSQL_Hub* hub) {
  std::lock_guard<std::mutex> guard(g_hubListLifetime);
  LinkedList* list = g_hubList.load();
  return list != nullptr && list->RemoveEntry(hub) == websvc::kListOk ? 0 : 5;
}

// Deletes the list object and leaves null, so later lookups find no hub; it waits for any visit in
// progress to finish.
void WSQL_RetireHubList() {
  std::lock_guard<std::mutex> guard(g_hubListLifetime);
  delete g_hubList.exchange(nullptr);
}

FILE* WSQL_OpenFile(const char* name, const char* directory, const char* how) {
  QTR1_FUNCTION("WSQL_OpenFile");
  std::string path = std::string(directory != nullptr ? directory : WSQL_GetDirectory()) + "/" + name;
  QTR1_TRACE_IF(QTR1_DETAIL, "Using %s as path to hubs file", path.c_str());
  // Any mode but exactly "read" opens for writing, and the written file gets the owner-only
  // kHubFileMode.
  bool reading = how != nullptr && strcmp(how, "read") == 0;
  FILE* file = reading ? fopen(path.c_str(), "r") : QSF1_OpenStream(path.c_str(), "w", kHubFileMode);
  if (file == nullptr) {
    int error = errno;
    WSQL_Anchor* anchor = WSQL_GetAnchor();
    // A hosted service may run without its own hub file, so a missing default file is only a
    // detail trace; any other failure is traced as an error.
    bool quiet = anchor != nullptr && (anchor->flags & WSQL_HOSTED) && error == ENOENT &&
                 strcmp(name, kDefaultHubFile) == 0;
    if (quiet)
      QTR1_TRACE_IF(QTR1_DETAIL, "Unable to open %s, errno=%d (ENOENT)", path.c_str(), error);
    else
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to open %s, errno=%d", path.c_str(), error);
  }
  QTR1_RETURN(file);
}

LinkedList* WSQL_process_hub_file(WSQL_Anchor* anchor, FILE* file) {
  QTR1_FUNCTION("WSQL_process_hub_file");
  TextBuffer text(0);
  char piece[1024];
  size_t n;
  // Reads in 1023-byte pieces until end or read error; a failed append gives up with no list
  // rather than parse a partial text.
  while ((n = fread(piece, 1, sizeof(piece) - 1, file)) > 0)
    if (text.append(piece, static_cast<int>(n)) != 0) QTR1_RETURN(static_cast<LinkedList*>(nullptr));
  YSZ_XML document;
  if (text.getData() == nullptr ||
      document.parseMessage(text.getData(), text.getLength()) != 0 || document.getRoot() == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: hub list file does not parse: %s",
                  document.getErrorText() != nullptr ? document.getErrorText() : "");
    QTR1_RETURN(static_cast<LinkedList*>(nullptr));
  }
  // The root itself may be the first HUB; otherwise the first HUB anywhere below it, in document
  // order.
  YSZ_DOMNode* first = firstOrSelf(document.getRoot(), "HUB");
  if (first == nullptr) QTR1_RETURN(static_cast<LinkedList*>(nullptr));
  LinkedList* list = nullptr;
  YSZ_DOMNode* parent = first->getParent();
  // The first HUB and its HUB siblings, in document order.
  YSZ_DOMNode* hubNode = parent != nullptr ? parent->getFirstChild() : first;
  bool started = false;
  // Walks the parent's children, skipping those before `first` and any that are not HUB; with no
  // parent only `first` is taken, since the step gives null.
  for (; hubNode != nullptr; hubNode = parent != nullptr ? parent->getNextChild() : nullptr) {
    if (hubNode == first) started = true;
    if (!started || strcmp(hubNode->getTagname(), "HUB") != 0) continue;
    const char* alias = valueOf(firstDescendant(hubNode, "Alias"));
    const char* name = valueOf(firstDescendant(hubNode, "ZHX_Name"));
    // Stops instead of skipping, but the hubs already listed before the bad entry are still
    // returned.
    if (*alias == '\0' || *name == '\0') {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: HUB without Alias or ZHX_Name; the rest of the hub list is ignored");
      break;
    }
    const char* service = valueOf(firstDescendant(hubNode, "Service_Name"));
    // An alias of "soap" in any case marks the local hub as listed in the file, which keeps
    // WSQL_build_hub_list from adding it again, and forces the service name to "soap".
    if (strcasecmp(alias, "soap") == 0) {
      if (anchor != nullptr) anchor->flags |= WSQL_LOCAL_LISTED;
      service = "soap";
    }
    auto* hub = new (std::nothrow) WSQL_Hub(name, service, alias, nullptr);
    if (hub == nullptr || !appendHub(&list, hub)) continue;
    // Query and Update users are read only when the hub has an Access element; a hub without one
    // keeps the user lists it had from construction.
    if (firstDescendant(hubNode, "Access") != nullptr) {
      if (LinkedList* q = userList(hubNode, "Query", alias)) hub->setQueryUsers(q);
      if (LinkedList* u = userList(hubNode, "Update", alias)) hub->setUpdateUsers(u);
    }
  }
  // The loop moved the parent's child cursor to its end; rewinding leaves it at the start for
  // later walks.
  if (parent != nullptr) parent->rewindChildren();
  QTR1_RETURN(list);
}

LinkedList* WSQL_build_hub_list(WSQL_Anchor* anchor) {
  QTR1_FUNCTION("WSQL_build_hub_list");
  LinkedList* list = nullptr;
  takeOverHubFile(inDirectory(hubFileName()));
  // The backup name is "_" + file + "~", the same name WSQL_Add_New_Hub and WSQL_Remove_Hubs pass
  // as the backup.
  takeOverHubFile(inDirectory(("_" + std::string(hubFileName()) + "~").c_str()));
  if (FILE* file = WSQL_OpenFile(hubFileName(), nullptr, "read")) {
    list = WSQL_process_hub_file(anchor, file);
    fclose(file);
  }
  const unsigned char* host = WSQL_GetHostContext();
  // Only for a hosted service whose file did not list "soap" and when the host context is present;
  // the local hub is then appended after the hubs read from the file.
  if (anchor != nullptr && (anchor->flags & WSQL_HOSTED) && !(anchor->flags & WSQL_LOCAL_LISTED) &&
      host != nullptr) {
    // A 16-bit length, as the hub object reads it.
    size_t length = host[YHB_HOST_LOCAL_HUB_LENGTH] | (host[YHB_HOST_LOCAL_HUB_LENGTH + 1] << 8);
    // Low byte first: bytes 0x05, 0x00 give 5; a larger stored length is capped at 64 characters.
    if (length > 64) length = 64;
    std::string localHub(reinterpret_cast<const char*>(host + YHB_HOST_LOCAL_HUB), length);
    const char* zhx = reinterpret_cast<const char*>(host + YHB_HOST_ZHX_NAME);
    QTR1_TRACE_IF(QTR1_DETAIL, "Web service for Local ZHX_Name=%s Service_Name=soap Alias_Name=%s", zhx,
                  localHub.c_str());
    auto* hub = new (std::nothrow) WSQL_Hub(zhx, "soap", localHub.c_str(), nullptr);
    if (hub != nullptr) {
      hub->setServerPath(zhx, localHub.c_str());
      appendHub(&list, hub);
    }
  }
  // The fallback hub applies only when nothing at all is listed and the service is not hosted;
  // with a null anchor none is made.
  if (list == nullptr && anchor != nullptr && !(anchor->flags & WSQL_HOSTED)) {
    std::string name = kDefaultHubAddress;
    std::string sitesDir = std::string(WSQL_GetDirectory()) + "/..";
    if (FILE* sites = WSQL_OpenFile(setting("YRP_GLBSITES", "./glb_site.txt"), sitesDir.c_str(), "read")) {
      char line[1024];
      while (fgets(line, sizeof(line), sites) != nullptr) {
        size_t n = strlen(line);
        // Drops the line end, so a line holding only "\n" becomes empty and is skipped; the first
        // non-empty line replaces the loopback address.
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        if (n > 0) {
          name = line;
          break;
        }
      }
      fclose(sites);
    }
    // The task name serves as both service name and alias of the fallback hub.
    const char* task = setting("YSZ_TASK_NAME", "websql");
    auto* hub = new (std::nothrow) WSQL_Hub(name.c_str(), task, task, nullptr);
    if (hub != nullptr) appendHub(&list, hub);
  }
  QTR1_RETURN(list);
}

WSQL_Hub* WSQL_Find_Hub(const char* alias) {
  QTR1_FUNCTION("WSQL_Find_Hub");
  LinkedList* list = WSQL_GetHubList();
  if (list == nullptr || alias == nullptr) QTR1_RETURN(static_cast<WSQL_Hub*>(nullptr));
  LinkedListIter walk(list);
  while (auto* hub = static_cast<WSQL_Hub*>(walk.Next())) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Looking at hub %s", hub->getAlias());
    if (OGX_CaseCompare(hub->getAlias(), alias) == 0) QTR1_RETURN(hub);
  }
  QTR1_RETURN(static_cast<WSQL_Hub*>(nullptr));
}

int WSQL_Backup_and_Save(const char* name, const char* backup, const char* temp) {
  QTR1_FUNCTION("WSQL_Backup_and_Save");
  std::string file = inDirectory(name), saved = inDirectory(backup), fresh = inDirectory(temp);
  // The backup is a copy, so that the hub file stands until the rename
  // replaces it in one step; the copy itself replaces the older backup only
  // once whole.
  int rc = 0;
  std::string text;
  // The current file is read whole into memory so that the backup can be written by one replace
  // call.
  FILE* in = fopen(file.c_str(), "rb");
  if (in == nullptr) {
    rc = errno != 0 ? errno : EIO;
  } else {
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof(piece), in)) > 0) text.append(piece, n);
    if (ferror(in)) rc = EIO;
    fclose(in);
  }
  // The backup is replaced only after the whole current file was read; any failure is returned as
  // errno, or EIO when errno is 0.
  if (rc == 0 && !QSF1_ReplaceFile(saved, text, kHubFileMode)) rc = errno != 0 ? errno : EIO;
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not copy %s to %s: RC=%d", file.c_str(), saved.c_str(), rc);
    (void)remove(fresh.c_str());
    QTR1_RETURN(rc);
  }
  // The rename swaps in the new version in one step; on failure the temporary is removed and the
  // old file stands, with the fresh backup beside it.
  if (rename(fresh.c_str(), file.c_str()) != 0) {
    rc = errno;
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not rename %s to %s: RC=%d", fresh.c_str(), file.c_str(), rc);
    (void)remove(fresh.c_str());
  }
  QTR1_RETURN(rc);
}

int WSQL_Add_New_Hub(const char* name, const char* serviceName, const char* alias, const char* port) {
  QTR1_FUNCTION("WSQL_Add_New_Hub");
  // Both rewriters work line by line, so a value with a line end would split the new HUB element
  // across lines they read separately.
  if (hasLineEnd(name) || hasLineEnd(serviceName) || hasLineEnd(alias) || hasLineEnd(port)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: a hub value holds a line end");
    QTR1_RETURN(1);
  }
  auto* hub = new (std::nothrow) WSQL_Hub(name, serviceName, alias, port);
  if (hub == nullptr) QTR1_RETURN(7);
  // The thread is started before the hub is listed or written to the file; on failure the hub is
  // deleted and the thread's code returned.
  int rc = WSQL_StartHubThread(hub);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: can't start new hub thread; rc(%d)", rc);
    delete hub;
    QTR1_RETURN(rc);
  }
  std::lock_guard<std::mutex> guard(g_hubFileMutex);
  LinkedList* list = WSQL_GetHubList();
  // The append result is not checked, and with no running list the hub runs without being listed.
  if (list != nullptr) (void)list->AppendEntry(hub);
  const char* file = hubFileName();
  std::string temp, backup = std::string("_") + file + "~";
  FILE* in = WSQL_OpenFile(file, nullptr, "read");
  FILE* out = in != nullptr ? newHubFileVersion(file, &temp) : nullptr;
  // A file that cannot be read or copied is not an error here: 0 is returned, and the hub keeps
  // running without being saved.
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) fclose(in);
    QTR1_RETURN(0);
  }
  std::string element = "<HUB>\n<ZHX_Name>" + escaped(hub->getName()) + "</ZHX_Name>\n<Service_Name>" +
                        escaped(serviceName) + "</Service_Name>\n<Alias>" + escaped(alias) + "</Alias>\n</HUB>\n\n";
  char line[4096];
  bool ok = true;
  while (fgets(line, sizeof(line), in) != nullptr) {
    const char* tag = firstTag(line);
    // The element is inserted before every line whose first tag is a closing ENTERPRISE tag: the
    // text before the tag, a line end, the element, then the tag with the rest of the line.
    if (tag != nullptr && tag[1] == '/' && strncasecmp(tag + 2, "ENTERPRISE", 10) == 0) {
      ok = ok && fwrite(line, 1, tag - line, out) == static_cast<size_t>(tag - line);
      ok = ok && fputs("\n", out) >= 0 && fputs(element.c_str(), out) >= 0;
      ok = ok && fputs(tag, out) >= 0;
    } else {
      ok = ok && fputs(line, out) >= 0;
    }
  }
  fclose(in);
  if (!finishHubFileVersion(out, ok, temp)) QTR1_RETURN(8);
  QTR1_RETURN(WSQL_Backup_and_Save(file, backup.c_str(), temp.c_str()));
}

int WSQL_Remove_Hubs(const char* list) {
  QTR1_FUNCTION("WSQL_Remove_Hubs");
  std::lock_guard<std::mutex> guard(g_hubFileMutex);
  const char* file = hubFileName();
  std::string temp, backup = std::string("_") + file + "~";
  FILE* in = WSQL_OpenFile(file, nullptr, "read");
  FILE* out = in != nullptr ? newHubFileVersion(file, &temp) : nullptr;
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) fclose(in);
    QTR1_RETURN(-1);
  }
  // `list` holds 1-based positions such as "#2#4"; they are taken in order, so they must ascend to
  // all be found.
  const char* cursor = list != nullptr ? list : "";
  auto nextPosition = [&cursor]() {
    int value = 0, used = 0;
    // Returns -1 once no "#number" follows, and count never equals -1, so later lines are kept.
    if (sscanf(cursor, "#%d%n", &value, &used) != 1) return -1;
    cursor += used;
    return value;
  };
  int wanted = nextPosition();
  int count = 0;
  bool lastEmpty = false;
  bool ok = true;
  char line[4096];
  while (fgets(line, sizeof(line), in) != nullptr) {
    const char* tag = firstTag(line);
    bool write = true;
    // Only an opening HUB tag advances the count; a closing tag begins with "/" and does not match
    // here.
    if (tag != nullptr && strncasecmp(tag + 1, "HUB", 3) == 0) {
      ++count;
      if (count == wanted) write = false;
    } else if (tag != nullptr && count == wanted) {
      write = false;
      if (tag[1] == '/' && strncasecmp(tag + 2, "HUB", 3) == 0) wanted = nextPosition();
    }
    if (!write) continue;
    // Runs of lines that are exactly "\n" are cut to one, so removed hubs leave no growing gaps.
    bool empty = strcmp(line, "\n") == 0;
    if (empty && lastEmpty) continue;
    lastEmpty = empty;
    ok = ok && fputs(line, out) >= 0;
  }
  fclose(in);
  if (!finishHubFileVersion(out, ok, temp)) QTR1_RETURN(8);
  QTR1_RETURN(WSQL_Backup_and_Save(file, backup.c_str(), temp.c_str()));
}
