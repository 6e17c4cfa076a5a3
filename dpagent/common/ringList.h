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
