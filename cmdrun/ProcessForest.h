// The process forest: one snapshot of the system's processes linked by
// their parent ids, and the collectors that pick processes to kill from it.
//
// A process inserted before its parent (the list is in ascending pid order)
// stays at the top level; nodes are never moved. Collectors walk a chain and
// the chains below it depth-first (each node before its children, a child's
// descendants before the next child) and append the nodes they take.
//
// Pids 0 and 1, this process and its parent are never collected, whatever
// matches: a node of theirs is passed over, the nodes below it are not.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "ProcessNode.h"

namespace cmdrun {

using NodeList = std::vector<const ProcessNode*>;

class ProcessForest {
 public:
  ProcessForest();

  // Replaces the pids of this process and its parent (for tests).
  void setOwnPids(pid_t self, pid_t parent);

  // Resets the root and links every process of one snapshot that can be
  // opened (signal 0 reaches it). Without `withNames` the nodes' names stay
  // empty (collectByPid needs none) and the snapshot is quicker. False when
  // the list cannot be read.
  [[nodiscard]] bool buildProcessForest(size_t& count, bool withNames = true);

  // A node owned by the forest, not yet linked.
  ProcessNode* makeNode(const std::string& exeName, pid_t pid, pid_t parentPid,
                        unsigned long long startTime, char state = '?');
  void insertProcess(ProcessNode* node);
  static void appendChild(ProcessNode* parent, ProcessNode* node);
  // Appends `node` below the first descendant of `subtree` whose pid is the
  // node's parent id; false when there is none.
  static bool insertUnder(ProcessNode* subtree, ProcessNode* node);

  // The node with pid 0 that starts the top-level chain.
  const ProcessNode* processRoot() const { return &_root; }
  const ProcessNode* find(pid_t pid) const;

  // Every node of the chain and of the chains below it. Return the count
  // of `found` after the call.
  size_t collectSubtree(const ProcessNode* chain, NodeList& found) const;
  // A node whose name equals `name` exactly is taken with its subtree.
  size_t collectByName(const ProcessNode* chain, const std::string& name, NodeList& found) const;
  // A node whose pid is `id`, or whose parent id is `id` and that started no
  // earlier than `idStartTime`, is taken with its subtree; a node naming `id`
  // as parent that started earlier belongs to an older holder of the pid and
  // is left out with its branch.
  size_t collectByPid(const ProcessNode* chain, pid_t id, unsigned long long idStartTime,
                      NodeList& found) const;
  // A node whose name equals `name` is taken with its subtree when its
  // parent is gone (isParentGone). A zombie is no orphan: it has ended
  // and waits only for its parent to reap it.
  size_t collectOrphansByName(const ProcessNode* chain, const std::string& name,
                              NodeList& found) const;

  // Linux hands an orphan to another parent, so a parent counts as gone when
  // it is pid 1, absent or a zombie. One that exists but may not be opened
  // (EPERM) is alive.
  static bool isParentGone(pid_t parentPid);

  bool mayCollect(pid_t pid) const;

 private:
  void take(const ProcessNode* node, NodeList& found) const;
  void takeTree(const ProcessNode* node, NodeList& found, pid_t staleParent,
                unsigned long long minStart) const;

  ProcessNode _root;
  std::vector<std::unique_ptr<ProcessNode>> _nodes;
  pid_t _self;
  pid_t _parent;
};

}  // namespace cmdrun
