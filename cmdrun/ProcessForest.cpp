/*
 * Builds a tree of processes from one snapshot and picks nodes from it for killing. insertProcess
 * links each node under its parent by searching the top-level chain and every subtree depth-first;
 * a node whose parent is not linked yet joins the top level. The collectors walk sibling chains,
 * go down into children only where a node is not taken, and append through takeTree, which checks
 * mayCollect for each node. Nodes are owned by _nodes, so pointers in a NodeList stay valid until
 * the next build clears them.
 */
#include "ProcessForest.h"

#include <unistd.h>

#include "win_proclist.h"

namespace cmdrun {

// The real pids are the default; setOwnPids replaces them so that a made-up forest can hold these
// pids.
ProcessForest::ProcessForest() : _self(getpid()), _parent(getppid()) {}

void ProcessForest::setOwnPids(pid_t self, pid_t parent) {
  _self = self;
  _parent = parent;
}

bool ProcessForest::buildProcessForest(size_t& count, bool withNames) {
  count = 0;
  // The root is reset first, so that no link from the earlier build points into the nodes freed on
  // the next line.
  _root = ProcessNode();
  _nodes.clear();
  std::vector<win::ProcessEntry> processes;
  // An empty snapshot also counts as a failure, so the caller reports an unreadable list.
  if (!win::snapshotProcesses(processes, withNames) || processes.empty()) return false;
  for (const win::ProcessEntry& entry : processes) {
    // A process that cannot be reached is neither linked nor counted.
    if (win::probeProcess(entry.pid) != 0) continue;
    insertProcess(
        makeNode(entry.imageName, entry.pid, entry.parentPid, entry.startTime, entry.state));
    ++count;
  }
  return true;
}

ProcessNode* ProcessForest::makeNode(const std::string& exeName, pid_t pid, pid_t parentPid,
                                     unsigned long long startTime, char state) {
  auto node = std::make_unique<ProcessNode>();
  node->state = state;
  node->exeName = exeName;
  node->pid = pid;
  node->parentPid = parentPid;
  node->startTime = startTime;
  _nodes.push_back(std::move(node));
  return _nodes.back().get();
}

void ProcessForest::insertProcess(ProcessNode* node) {
  // The root has pid 0, so a process with parent id 0 becomes its child. Each top-level node is
  // checked itself, then through its subtree, before the walk moves along the chain. For example,
  // pid 1 with parent 0 goes under the root, and a later pid 7 with parent 1 is found by
  // insertUnder below it.
  for (ProcessNode* top = &_root;; top = top->nextSibling) {
    if (top->pid == node->parentPid) {
      appendChild(top, node);
      return;
    }
    if (insertUnder(top, node)) return;
    // No linked node has the parent's pid, so the node joins the end of the top-level chain and
    // stays there even if its parent is inserted later.
    if (!top->nextSibling) {
      top->nextSibling = node;
      node->prev = top;
      return;
    }
  }
}

void ProcessForest::appendChild(ProcessNode* parent, ProcessNode* node) {
  if (!parent->firstChild) {
    parent->firstChild = node;
    node->prev = parent;
    return;
  }
  ProcessNode* last = parent->firstChild;
  while (last->nextSibling) last = last->nextSibling;
  last->nextSibling = node;
  node->prev = last;
}

bool ProcessForest::insertUnder(ProcessNode* subtree, ProcessNode* node) {
  for (ProcessNode* child = subtree->firstChild; child; child = child->nextSibling) {
    if (child->pid == node->parentPid) {
      appendChild(child, node);
      return true;
    }
    if (insertUnder(child, node)) return true;
  }
  return false;
}

const ProcessNode* ProcessForest::find(pid_t pid) const {
  for (const auto& node : _nodes) {
    if (node->pid == pid) return node.get();
  }
  return nullptr;
}

bool ProcessForest::mayCollect(pid_t pid) const {
  return pid != 0 && pid != 1 && pid != _self && pid != _parent;
}

void ProcessForest::take(const ProcessNode* node, NodeList& found) const {
  if (mayCollect(node->pid)) found.push_back(node);
}

void ProcessForest::takeTree(const ProcessNode* node, NodeList& found, pid_t staleParent,
                             unsigned long long minStart) const {
  take(node, found);
  for (const ProcessNode* child = node->firstChild; child; child = child->nextSibling) {
    // A child that names the pid as parent but started before minStart belongs to an earlier
    // holder of that pid and is skipped with its branch. A staleParent of 0 turns this check off.
    if (staleParent != 0 && child->parentPid == staleParent && child->startTime < minStart) continue;
    takeTree(child, found, staleParent, minStart);
  }
}

size_t ProcessForest::collectSubtree(const ProcessNode* chain, NodeList& found) const {
  for (const ProcessNode* node = chain; node; node = node->nextSibling) takeTree(node, found, 0, 0);
  return found.size();
}

size_t ProcessForest::collectByName(const ProcessNode* chain, const std::string& name,
                                    NodeList& found) const {
  for (const ProcessNode* node = chain; node; node = node->nextSibling) {
    // A matching node is taken with its whole subtree and its children are not searched again, so
    // no node is appended twice.
    if (node->exeName == name && mayCollect(node->pid)) {
      takeTree(node, found, 0, 0);
    } else {
      collectByName(node->firstChild, name, found);
    }
  }
  return found.size();
}

size_t ProcessForest::collectByPid(const ProcessNode* chain, pid_t id,
                                   unsigned long long idStartTime, NodeList& found) const {
  for (const ProcessNode* node = chain; node; node = node->nextSibling) {
    // With id 40 started at tick 900, a node with parent 40 that started at 850 does not count as
    // a child here; one that started at 900 or later does.
    bool child = node->parentPid == id && node->startTime >= idStartTime;
    if ((node->pid == id || child) && mayCollect(node->pid)) {
      takeTree(node, found, id, idStartTime);
    } else {
      collectByPid(node->firstChild, id, idStartTime, found);
    }
  }
  return found.size();
}

size_t ProcessForest::collectOrphansByName(const ProcessNode* chain, const std::string& name,
                                           NodeList& found) const {
  for (const ProcessNode* node = chain; node; node = node->nextSibling) {
    const bool zombie = node->state == 'Z' || node->state == 'X';
    if (node->exeName == name && !zombie && mayCollect(node->pid) &&
        isParentGone(node->parentPid)) {
      takeTree(node, found, 0, 0);
    } else {
      collectOrphansByName(node->firstChild, name, found);
    }
  }
  return found.size();
}

bool ProcessForest::isParentGone(pid_t parentPid) {
  if (parentPid == 1) return true;
  return win::openProcess(parentPid) == win::ProcessAccess::kGone;
}

}  // namespace cmdrun
