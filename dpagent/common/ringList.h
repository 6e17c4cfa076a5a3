// The circular doubly linked lists of the hub's and the agent's registries:
// each node names its neighbours through two pointer members; a lone node
// points at itself, and a walk goes from the head until it comes back.
// REQUIRES: whatever lock guards the list, for every call.
#pragma once

// Links `node` in front of `head` (at the ring's end); with no head the node
// becomes a ring of its own.
template <class Node>
void ringLink(Node* node, Node* head, Node* Node::*next, Node* Node::*prev) {
  if (head == nullptr) {
    node->*next = node->*prev = node;
    return;
  }
  node->*next = head;
  node->*prev = head->*prev;
  (head->*prev)->*next = node;
  head->*prev = node;
}

// The number of nodes of the ring at `head` (0 for none), walked with the
// node's getNext-style member `next`.
template <class Node, class Next>
int ringCount(Node* head, Next next) {
  if (head == nullptr) return 0;
  int count = 0;
  Node* at = head;
  do {
    ++count;
    at = (at->*next)();
  } while (at != head);
  return count;
}

// The first node, walking the ring at `head` through the member `next`, for
// which `match(node)` holds, or null; *position (when given) is its place in
// the walk, 1 for the head.
template <class Node, class Match>
Node* ringFind(Node* head, Node* Node::*next, Match match, int* position = nullptr) {
  if (head == nullptr) return nullptr;
  int place = 0;
  Node* at = head;
  do {
    ++place;
    if (match(at)) {
      if (position != nullptr) *position = place;
      return at;
    }
    at = at->*next;
  } while (at != head);
  return nullptr;
}

// Takes `node` out of its ring; the node's own links are left as they were.
template <class Node>
void ringUnlink(Node* node, Node* Node::*next, Node* Node::*prev) {
  (node->*prev)->*next = node->*next;
  (node->*next)->*prev = node->*prev;
}
