// What a hub caches of its own tables: situations with their templates,
// templates with their managed objects, nodes and node lists with their
// managing systems, online states and applications. Filled on first use,
// never dropped while the hub lives; guarded by the hub's cache mutex.
#pragma once

#include <ctime>
#include <string>

#include "WSQL_Hub.h"
#include "WebLinkedList.h"

class Node;

class Application : public WSQL_CacheObject {
 public:
  Application(const char* name, int nameLength, const char* version, int versionLength, const char* level,
              int levelLength, const char* timestamp, int timestampLength);
  char name[9] = {};
  char version[11] = {};
  char level[3] = {};
  char timestamp[17] = {};
};

class Node : public WSQL_CacheObject {
 public:
  explicit Node(const char* nodeName);
  ~Node() override;
  // Reads the node's applications once; the query's status.
  int getNodeAppls(WSQL_Hub* hub);
  Application* lookupAppl(const char* applicationName);

  char name[33] = {};
  char thruNode[33] = {};
  char online = 0;
  time_t statusTime = 0;
  websvc::LinkedList* members = nullptr;       // not owning the nodes
  websvc::LinkedList* applications = nullptr;  // owning
};

class ManagedObj : public WSQL_CacheObject {
 public:
  ManagedObj(const char* moName, const char* node);
  ~ManagedObj() override;
  void addMS(Node* node);

  char name[52] = {};
  char* nodeText = nullptr;
  websvc::LinkedList systems;  // not owning
};

class SitTemplate : public WSQL_CacheObject {
 public:
  SitTemplate(const char* templateName, const char* templateState);
  ~SitTemplate() override;
  void buildMSLists(WSQL_Hub* hub);

  char name[33] = {};
  char state[33] = {};
  websvc::LinkedList* managedObjects = nullptr;  // owning
};

class Situation : public WSQL_CacheObject {
 public:
  Situation(const char* sitName, websvc::LinkedList* temps);
  ~Situation() override;
  char name[36] = {};
  websvc::LinkedList* templates = nullptr;  // the list is owned, the templates not
};

// Copies `text` without trailing blanks, cut to `size` - 1 characters.
void WSQL_CopyTrimmed(char* out, size_t size, const char* text, size_t length);
// `text` with every double quote doubled, the hub dialect's escape.
std::string WSQL_QuoteValue(const char* text);
