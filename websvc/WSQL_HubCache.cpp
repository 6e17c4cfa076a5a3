// The hub cache: situations, templates, managed objects, nodes, node status
// and applications, each filled by an auxiliary request on first use.
#include "WSQL_HubCache.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DS_SQLRequest.h"
#include "WSQL_Request.h"
#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("websvc", "07.163");

// Drops trailing blanks and NULs, then cuts the text to size-1 bytes and always terminates it.
// Example: "ABC  " with length 5 and size 4 becomes "ABC". "ABCDEF" with size 4 also becomes
// "ABC". A null text gives "".
void WSQL_CopyTrimmed(char* out, size_t size, const char* text, size_t length) {
  if (size == 0) return;
  if (text == nullptr) length = 0;
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  if (length > size - 1) length = size - 1;
  if (length > 0) std::memcpy(out, text, length);
  out[length] = '\0';
}

namespace {

// Copies without trimming; a negative length gives "", and a longer text is cut to size-1 bytes.
void copyCut(char* out, size_t size, const char* text, int length) {
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  if (n > size - 1) n = size - 1;
  if (n > 0) std::memcpy(out, text, n);
  out[n] = '\0';
}

// Runs one auxiliary select of the cache and turns its rows into objects.
websvc::LinkedList* runAux(WSQL_Hub* hub, const std::string& sqlText, int kind, char* buffer, int length,
                           bool* started) {
  // Uses a fresh request for every auxiliary select. Done and delete always run, whether or not
  // the select started.
  auto* r = new WSQL_Request(hub, nullptr);
  websvc::LinkedList* list = nullptr;
  *started = false;
  // `started` becomes true only when both InitializeAuxReq and Start return 0. Callers use it to
  // tell a failed select from one that returned no rows.
  if (r->InitializeAuxReq(sqlText.c_str()) == 0 && r->Start() == 0) {
    *started = true;
    list = r->GetResults(kind, buffer, length);
  }
  r->Done(0);
  delete r;
  return list;
}

std::string entryText(const YHB_Entry& e) {
  // The reported length is clamped to maxLength, so a longer length never reads past the entry's
  // data.
  int n = e.length > e.maxLength ? e.maxLength : e.length;
  return std::string(reinterpret_cast<const char*>(e.data), static_cast<size_t>(n));
}

// Compares only the part after the first dot of each column name, so "T.Q9ONLINE" matches
// "Q9ONLINE". Returns -1 when there is no descriptor or no match.
int columnOf(YHB_Descriptor* row, const char* name) {
  for (int i = 0; row != nullptr && i < row->used; ++i) {
    const YHB_Entry& e = row->entry[i];
    std::string q(e.name, e.nameLength);
    size_t dot = q.find('.');
    if ((dot == std::string::npos ? q : q.substr(dot + 1)) == name) return i;
  }
  return -1;
}

}  // namespace

Application::Application(const char* n, int nl, const char* v, int vl, const char* l, int ll, const char* t, int tl) {
  copyCut(name, sizeof(name), n, nl);
  // The name ends at its first blank, so "KDS  " and "KDS" compare equal in lookupAppl.
  if (char* blank = std::strchr(name, ' ')) *blank = '\0';
  copyCut(version, sizeof(version), v, vl);
  copyCut(level, sizeof(level), l, ll);
  copyCut(timestamp, sizeof(timestamp), t, tl);
}

Node::Node(const char* nodeName) { WSQL_CopyTrimmed(name, sizeof(name), nodeName, std::strlen(nodeName)); }

Node::~Node() {
  // Only the members list is deleted, not its nodes: lookupNode leaves each member in the hub's
  // `nodes` list, which owns them.
  delete members;
  if (applications != nullptr) {
    while (void* a = applications->RemoveFirst()) delete static_cast<Application*>(a);
    delete applications;
  }
}

int Node::getNodeAppls(WSQL_Hub* hub) {
  QTR1_FUNCTION("getNodeAppls");
  // A non-null list means the applications were loaded, so repeat calls skip the query.
  if (applications != nullptr) QTR1_RETURN(0);
  std::string text = "SELECT APPL_NAME, VERSION, LEVEL, TIMESTAMP FROM SYSTEM.SYSAPPLS AT (\"" + WSQL_QuoteValue(name) +
                     "\")";
  auto* s = new DS_SQLSelect(hub, text.c_str());
  s->shareHubPath();
  int rc = s->login(0);
  if (rc == 0) rc = s->create();
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to Create Application query at %.32s. %d", name, rc);
    delete s;
    QTR1_RETURN(rc);
  }
  rc = s->open();
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Application query Open Error. %d at node %s", rc, name);
  } else {
    YHB_Descriptor* row = s->getRowDescriptor();
    while ((rc = s->fetch()) == 0) {
      // The list is created on the first fetched row, so a node with no rows keeps a null list and
      // is queried again on the next call.
      if (applications == nullptr) applications = new websvc::LinkedList();
      // Rows with fewer than 4 columns add nothing.
      if (row == nullptr || row->used < 4) continue;
      auto e = [&](int i) -> const YHB_Entry& { return row->entry[i]; };
      auto len = [&](int i) { return e(i).length > e(i).maxLength ? e(i).maxLength : e(i).length; };
      applications->AppendEntry(new Application(reinterpret_cast<const char*>(e(0).data), len(0),
                                                reinterpret_cast<const char*>(e(1).data), len(1),
                                                reinterpret_cast<const char*>(e(2).data), len(2),
                                                reinterpret_cast<const char*>(e(3).data), len(3)));
    }
    // Running out of rows counts as success; any other fetch status is returned.
    if (rc == YHB_NO_MORE_ROWS) rc = 0;
    (void)s->close();
  }
  (void)s->drop();
  delete s;
  QTR1_RETURN(rc);
}

Application* Node::lookupAppl(const char* applicationName) {
  QTR1_FUNCTION("lookupAppl");
  if (applications == nullptr) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Appl list not initialized yet from Node: %.*s Appl %.*s Not Found", 32, name, 8,
                  applicationName);
    QTR1_RETURN(static_cast<Application*>(nullptr));
  }
  websvc::LinkedListIter it(applications);
  while (auto* a = static_cast<Application*>(it.Next()))
    if (std::strcmp(a->name, applicationName) == 0) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Appl %.*s found at Node: %.*s", 8, applicationName, 32, name);
      QTR1_RETURN(a);
    }
  QTR1_TRACE_IF(QTR1_DETAIL, "Appl %.*s Not Found at Node: %.*s", 8, applicationName, 32, name);
  QTR1_RETURN(static_cast<Application*>(nullptr));
}

ManagedObj::ManagedObj(const char* moName, const char* node) {
  WSQL_CopyTrimmed(name, sizeof(name), moName, std::strlen(moName));
  nodeText = strdup(node != nullptr ? node : "");
}

ManagedObj::~ManagedObj() { free(nodeText); }

void ManagedObj::addMS(Node* node) {
  // A node that has members adds each member once. A node without members is added itself, with no
  // duplicate check.
  if (node->members != nullptr) {
    websvc::LinkedListIter it(node->members);
    while (void* m = it.Next())
      if (!systems.OnList(m)) systems.AppendEntry(m);
  } else {
    systems.AppendEntry(node);
  }
}

SitTemplate::SitTemplate(const char* templateName, const char* templateState) {
  WSQL_CopyTrimmed(name, sizeof(name), templateName, std::strlen(templateName));
  WSQL_CopyTrimmed(state, sizeof(state), templateState, std::strlen(templateState));
}

SitTemplate::~SitTemplate() {
  if (managedObjects != nullptr) {
    while (void* m = managedObjects->RemoveFirst()) delete static_cast<ManagedObj*>(m);
    delete managedObjects;
  }
}

void SitTemplate::buildMSLists(WSQL_Hub* hub) {
  std::lock_guard<std::recursive_mutex> hold(hub->getCacheMutex());
  // Templates with no managed objects have nothing to resolve.
  if (managedObjects == nullptr) return;
  websvc::LinkedListIter it(managedObjects);
  while (auto* mo = static_cast<ManagedObj*>(it.Next())) {
    std::string text(mo->nodeText);
    size_t start = 0;
    // `<=` lets a text that ends in "," yield a last, empty piece, which is then skipped. "N1,N2
    // ," gives "N1" and "N2"; only trailing blanks are removed.
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      std::string one = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      while (!one.empty() && one.back() == ' ') one.pop_back();
      if (!one.empty()) {
        Node* node = hub->lookupCachedNode(one.c_str());
        // Node names that are not found add nothing.
        if (node != nullptr) mo->addMS(node);
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
}

// The situation keeps the list but not its templates: the destructor deletes only the list, and
// the templates stay in the hub's `templates` list.
Situation::Situation(const char* sitName, websvc::LinkedList* temps) : templates(temps) {
  WSQL_CopyTrimmed(name, sizeof(name), sitName, std::strlen(sitName));
}

Situation::~Situation() { delete templates; }

// ---------------------------------------------------------------- hub side

websvc::LinkedList* WSQL_Hub::getCachedTempsForSit(const char* sit) {
  std::lock_guard<std::recursive_mutex> hold(cacheMutex);
  // Situations are cached even when their template list is null, so a situation with no templates
  // is not queried again.
  if (situations == nullptr) situations = new websvc::LinkedList();
  websvc::LinkedListIter it(situations);
  while (auto* s = static_cast<Situation*>(it.Next()))
    if (std::strcmp(s->name, sit) == 0) return s->templates;
  websvc::LinkedList* temps = getTempsForSit(sit);
  situations->AppendEntry(new Situation(sit, temps));
  return temps;
}

websvc::LinkedList* WSQL_Hub::getTempsForSit(const char* sit) {
  std::lock_guard<std::recursive_mutex> hold(cacheMutex);
  bool started;
  websvc::LinkedList* list = runAux(
      this, "SELECT TEMPLATE, STATE FROM Q9SRV.TTMPLSIT WHERE NAME = \"" + WSQL_QuoteValue(sit) + "\"", 0, nullptr, 0,
      &started);
  // runAux kind 0 yields SitTemplate objects, which getMOsForTemps matches against the cache and
  // then consumes.
  return list != nullptr ? getMOsForTemps(list) : nullptr;
}

websvc::LinkedList* WSQL_Hub::getMOsForTemps(websvc::LinkedList* given) {
  std::lock_guard<std::recursive_mutex> hold(cacheMutex);
  auto* result = new websvc::LinkedList();
  if (templates == nullptr) templates = new websvc::LinkedList();
  // Every given template is taken off the list. A template already cached is deleted in favour of
  // the cached copy, and any other is added to the cache.
  while (auto* t = static_cast<SitTemplate*>(given->RemoveFirst())) {
    SitTemplate* cached = nullptr;
    websvc::LinkedListIter it(templates);
    while (auto* c = static_cast<SitTemplate*>(it.Next()))
      if (std::strcmp(c->name, t->name) == 0) {
        cached = c;
        break;
      }
    if (cached != nullptr) {
      delete t;
      // A cached template enters the result only when it has managed objects, matching the `n > 0`
      // rule for new templates.
      if (cached->managedObjects != nullptr) result->AppendEntry(cached);
    } else {
      uint16_t n = getMOsForTemp(t);
      templates->AppendEntry(t);
      if (n > 0) result->AppendEntry(t);
    }
  }
  // The given list is empty at this point and is deleted, so callers must not use it again.
  delete given;
  // An empty result becomes null rather than an empty list.
  if (result->NumEntries() == 0) {
    delete result;
    return nullptr;
  }
  return result;
}

uint16_t WSQL_Hub::getMOsForTemp(SitTemplate* t) {
  std::lock_guard<std::recursive_mutex> hold(cacheMutex);
  bool started;
  websvc::LinkedList* list = runAux(
      this, "SELECT NAME,NODE FROM Q9SRV.TMANOBJS WHERE TEMPLATE = \"" + WSQL_QuoteValue(t->name) + "\"", 1, nullptr,
      0, &started);
  if (list == nullptr) return 0;
  uint16_t n = list->NumEntries();
  if (n == 0) {
    delete list;
    return 0;
  }
  // The template keeps the list only when it is non-empty. Its node text is resolved right away,
  // which may fill the node cache through lookupCachedNode.
  t->managedObjects = list;
  t->buildMSLists(this);
  return n;
}

Node* WSQL_Hub::lookupCachedNode(const char* nodeName) {
  std::lock_guard<std::recursive_mutex> hold(cacheMutex);
  // The first lookup loads "*ALL_ZHX". lookupNode adds each of its members to `nodes`, and each
  // member's thruNode is then set to its own name.
  if (nodes == nullptr) {
    nodes = new websvc::LinkedList();
    Node* all = lookupNode("*ALL_ZHX");
    if (all != nullptr && all->members != nullptr) {
      websvc::LinkedListIter it(all->members);
      while (auto* m = static_cast<Node*>(it.Next())) WSQL_CopyField(m->thruNode, sizeof(m->thruNode), m->name);
    }
  }
  websvc::LinkedListIter it(nodes);
  while (auto* n = static_cast<Node*>(it.Next()))
    if (std::strcmp(n->name, nodeName) == 0) return n;
  // A miss runs a new query on every call and adds the node when the select starts, even if the
  // node has no members.
  return lookupNode(nodeName);
}

Node* WSQL_Hub::lookupNode(const char* nodeName) {
  std::lock_guard<std::recursive_mutex> hold(cacheMutex);
  if (nodes == nullptr) nodes = new websvc::LinkedList();
  std::string text = "SELECT NODE,NODETYPE FROM Q9SRV.TNODELST WHERE NODELIST = \"" + WSQL_QuoteValue(nodeName) + "\"";
  // The "*ALL_ZHX" list also includes the rows of the "*HUB" node list.
  if (std::strcmp(nodeName, "*ALL_ZHX") == 0) text += " OR NODELIST = \"*HUB\"";
  // The buffer is zeroed and runAux is given only 32 bytes, so the last byte stays a terminator.
  char via[33] = {};
  bool started;
  websvc::LinkedList* members = runAux(this, text, 2, via, 32, &started);
  // A failed select caches nothing and returns null. A select with no rows still creates and
  // caches a node without members.
  if (!started) return nullptr;
  auto* node = new Node(nodeName);
  // When the query gives no routing node, the node routes through itself.
  WSQL_CopyField(node->thruNode, sizeof(node->thruNode), via[0] != '\0' ? via : node->name);
  nodes->AppendEntry(node);
  if (members != nullptr) {
    node->members = members;
    websvc::LinkedListIter it(members);
    while (auto* m = static_cast<Node*>(it.Next())) {
      Node* cached = nullptr;
      websvc::LinkedListIter c(nodes);
      while (auto* n = static_cast<Node*>(c.Next()))
        if (n != m && std::strcmp(n->name, m->name) == 0) {
          cached = n;
          break;
        }
      if (cached != nullptr) {
        members->ReplaceEntry(m, cached);
        delete m;
      } else {
        nodes->AppendEntry(m);
      }
    }
  }
  return node;
}

int WSQL_Hub::refreshCachedNodeStatus(const char* listName) {
  QTR1_FUNCTION("refreshCachedNodeStatus");
  std::lock_guard<std::recursive_mutex> hold(cacheMutex);
  Node* node = lookupCachedNode(listName);
  if (node == nullptr) QTR1_RETURN(0);
  time_t now = QKV1_GetTime();
  // Refreshes at most once per 120 units of QKV1_GetTime's clock: with statusTime 1000, a call at
  // 1100 returns early, and a call at 1121 refreshes.
  if (node->statusTime + 120 >= now) QTR1_RETURN(0);
  node->statusTime = now;
  // The prepared select is created once and reused on later calls. setGlobalPathStatus and the hub
  // destructor delete it.
  if (nodeStatusQuery == nullptr) {
    auto* q = new DS_SQLSelect(
        this, "SELECT Q9ONLINE,ORIGINNODE,PRODUCT FROM Q9SRV.INODESTS WHERE PRODUCT = ? OR  PRODUCT = ?;");
    q->shareHubPath();
    int rc = q->login(0);
    if (rc == 0) rc = q->create();
    if (rc != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to Create NodeStatus query %s %s. status %d", alias, listName, rc);
      delete q;
      QTR1_RETURN(rc);
    }
    nodeStatusQuery = q;
  }
  DS_SQLSelect* q = nodeStatusQuery;
  int rc = q->setInputValue(0, "EM", 2);
  if (rc == 0) rc = q->setInputValue(1, "SM", 2);
  if (rc != 0) QTR1_TRACE_IF(QTR1_ERROR, "NodeStatus query Set Input Error. %d node %s", rc, listName);
  if (rc == 0) {
    rc = q->open();
    if (rc != 0) QTR1_TRACE_IF(QTR1_ERROR, "NodeStatus query Open Error. %d node %s", rc, listName);
  }
  if (rc == 0) {
    YHB_Descriptor* row = q->getRowDescriptor();
    int online = columnOf(row, "Q9ONLINE");
    int origin = columnOf(row, "ORIGINNODE");
    while ((rc = q->fetch()) == 0) {
      // Both column indexes must be found; otherwise the loop stops with status 5 before any row
      // is used.
      if (online < 0 || origin < 0) {
        rc = 5;
        QTR1_TRACE_IF(QTR1_ERROR, "NodeStatus query SQLDA error. %d", rc);
        break;
      }
      std::string o = entryText(row->entry[origin]);
      // Origin names longer than 32 bytes stop the loop with status 5, since originName holds 32
      // characters plus the terminator.
      if (o.size() > 32) {
        rc = 5;
        QTR1_TRACE_IF(QTR1_DETAIL, "NodeStatus Node Name incorrect length=%d s/b 32. status=%d",
                      static_cast<int>(o.size()), rc);
        break;
      }
      char originName[33];
      WSQL_CopyTrimmed(originName, sizeof(originName), o.data(), o.size());
      std::string flag = entryText(row->entry[online]);
      Node* member = nullptr;
      if (node->members != nullptr) {
        websvc::LinkedListIter it(node->members);
        while (auto* m = static_cast<Node*>(it.Next()))
          if (std::strcmp(m->name, originName) == 0) {
            member = m;
            break;
          }
      }
      // Rows for nodes that are not members of this list are skipped.
      if (member == nullptr) continue;
      // Applications are loaded only once, and only for a member whose flag starts with 'Y'.
      if (member->applications == nullptr && !flag.empty() && flag[0] == 'Y') {
        int a = member->getNodeAppls(this);
        if (a != 0) QTR1_TRACE_IF(QTR1_ERROR, "Application query error. %d at %.32s", a, member->name);
      }
      // `online` keeps the flag's first byte, or 0 for an empty flag.
      member->online = flag.empty() ? 0 : flag[0];
      member->statusTime = now;
      QTR1_TRACE_IF(QTR1_DETAIL, "Node %s Online=%.1s", member->name, &member->online);
    }
    // After a normal end of rows the status is 0. Status 5 or a fetch error is returned, and the
    // query is closed in either case.
    if (rc == YHB_NO_MORE_ROWS) rc = 0;
    (void)q->close();
  }
  QTR1_RETURN(rc);
}
