/*
 * Builds and queries the XML document model. parseMessage feeds the event parser, whose start, end
 * and text call-backs reach addelement, closeElement and characterData. added() then stores each
 * new element in the owning _nodes list, links it under the open element and chains it into the
 * per-tag index. Look-ups (getElementValue, the array calls, nextNode, the child walks) move the
 * shared _cursor, and the attribute readers act on whatever element it holds. Serialising walks a
 * subtree once with a counting sink to size the buffer and again with a copying sink, so both
 * walks must write the same text.
 */
#include "YSZ_XML.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "qtr1.h"
#include "textUtils.h"
#include "xml1.h"

QTR1_UNIT("websvc", "06.10");

using websvc::LinkedList;
using websvc::LinkedListIter;

namespace {

// Password values never reach the trace; the document keeps them.
const char kMaskedValue[] = "xxxxxxx";

// Tags match without regard to case, so "PassWord" and "USERID" count too; a null tag matches
// neither.
bool isPasswordTag(const char* tag) { return tag != nullptr && strcasecmp(tag, "password") == 0; }
bool isUserTag(const char* tag) { return tag != nullptr && strcasecmp(tag, "userid") == 0; }

// What a trace shows of an element's value: a password never, a user id at
// most its 16 characters.
std::string tracedValue(const char* tag, const char* value) {
  if (isPasswordTag(tag)) return kMaskedValue;
  // strnlen stops at 16, so a longer user id is cut there and a shorter one is kept whole.
  if (isUserTag(tag)) return std::string(value, strnlen(value, 16));
  return value;
}

// What the flow trace shows of a chunk appended at `offset` of an element's
// value: the chunk alone (tracing the whole value each time grew the trace
// with the square of the value), a password never, a user id no further
// than its 16th character, any other chunk cut after kTracedChunk bytes.
const size_t kTracedChunk = 256;

std::string tracedChunk(const char* tag, const char* chunk, size_t length, size_t offset) {
  if (isPasswordTag(tag)) return kMaskedValue;
  // A user id's chunk is kept only up to the 16th character of the whole value: at offset 10 with
  // length 10 it gives min(10, 6) = 6 characters, and from offset 16 on it gives none.
  if (isUserTag(tag)) return std::string(chunk, offset < 16 ? std::min<size_t>(length, 16 - offset) : 0);
  if (length <= kTracedChunk) return std::string(chunk, length);
  // A 1000-byte chunk traces as its first 256 bytes followed by "... (1000 bytes)".
  return std::string(chunk, kTracedChunk) + "... (" + std::to_string(length) + " bytes)";
}

// Widens the address for the %lX trace formats.
unsigned long traceAddress(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// Delete call-back of each element's attribute list, which owns its attributes.
void deleteAttribute(void* p) { delete static_cast<YSZ_XMLAttribute*>(p); }

// Delete call-back of the document's _nodes list: elements are freed through the document, not
// through their parents.
void xmlElementDestructor(void* p) {
  QTR1_FUNCTION("xmlElementDestructor");
  QTR1_TRACE_IF(QTR1_FLOW, "delete YSZ_DOMNode @ %#.08lX", traceAddress(p));
  delete static_cast<YSZ_DOMNode*>(p);
}

void deleteFragment(void* p) { delete static_cast<YSZ_XML*>(p); }

// A document and its elements belong to one thread at a time (the request
// or the loader that parses it), so their lists take no lock: a lock per
// list cost an allocation per element and a lock per step of every look-up.
websvc::QYOGX_Lock* const kNoLock = nullptr;

// The delete call-back decides ownership: with null the list only points at its entries, as the
// array list does.
LinkedList* documentList(LinkedList::DeleteFn deleteFn) { return new LinkedList(kNoLock, deleteFn); }

// An element's tag is `tag`; the lengths (as the element keeps them, in 16
// bits) are compared first, which settles most look-ups without strcmp.
bool hasTag(const YSZ_DOMNode* node, const char* tag, uint16_t length) {
  return node->getTagLength() == length && strcmp(node->getTagname(), tag) == 0;
}

// Truncates to 16 bits as init does for _tagLength, so the two lengths hasTag compares agree even
// for a long tag.
uint16_t tagLength(const char* tag) { return static_cast<uint16_t>(strlen(tag)); }

// Parser call-backs: `user` is the YSZ_XML that parseMessage registers with XML1_SetUserData.
void startXMLElement(void* user, const char* name, const char** attributes) {
  static_cast<YSZ_XML*>(user)->addelement(name, attributes);
}

void endXMLElement(void* user, const char*) { static_cast<YSZ_XML*>(user)->closeElement(); }

void XMLCharDataHandler(void* user, const char* text, int length) {
  static_cast<YSZ_XML*>(user)->characterData(text, length);
}

// Writes the element's text into `out`; with `mask` password values are
// replaced (for traces). The walk keeps its own stack, so that a document
// as deep as a client cares to post costs heap, not the thread's stack.
template <class Sink>
void openXML(YSZ_DOMNode* node, Sink& out, bool mask) {
  out.put("<");
  out.put(node->getTagname());
  // A separate iterator, so writing leaves the element's own attribute iterator, used by
  // getNextAttribute, where it was.
  LinkedListIter attrs(node->getAttributeList());
  while (auto* a = static_cast<YSZ_XMLAttribute*>(attrs.Next())) {
    out.put(" ");
    out.put(a->getName());
    out.put("=\"");
    out.put(a->getValue());
    out.put("\"");
  }
  out.put(">");
  if (node->getValue() != nullptr && node->getValueLength() != 0)
    out.put(mask ? tracedValue(node->getTagname(), node->getValue()).c_str() : node->getValue());
}

template <class Sink>
void closeXML(YSZ_DOMNode* node, Sink& out) {
  out.put("</");
  out.put(node->getTagname());
  out.put(">");
}

// An element of a walk and its next child still to visit.
struct WalkStep {
  // The element whose children are being visited.
  YSZ_DOMNode* node;
  // The child to open next, or null when the element is done and is to be closed.
  YSZ_DOMNode* next;
};

// Visits the subtree in document order: `open` on the way down, `close` on
// the way up; each element's child iterator is rewound and walked.
template <class Open, class Close>
void walkTree(YSZ_DOMNode* root, Open open, Close close) {
  // Example: root r with children a and b gives open r, open a, close a, open b, close b, close r;
  // the path holds at most the depth plus one entries.
  std::vector<WalkStep> path;
  open(root);
  path.push_back({root, root->getFirstChild()});
  while (!path.empty()) {
    // A reference into the vector, used only before push_back, which may move its elements.
    WalkStep& step = path.back();
    YSZ_DOMNode* child = step.next;
    if (child == nullptr) {
      close(step.node);
      path.pop_back();
      continue;
    }
    // The next child is fetched before descending, as the walk steps each element's own child
    // iterator; open and close must not rewind or step the child iterators of elements still on
    // the path.
    step.next = step.node->getNextChild();
    open(child);
    path.push_back({child, child->getFirstChild()});
  }
}

template <class Sink>
void writeXML(YSZ_DOMNode* node, Sink& out, bool mask) {
  // Both buffer sinks go through this one walk, so measureXML's count matches what buildXML
  // writes.
  walkTree(
      node, [&](YSZ_DOMNode* n) { openXML(n, out, mask); }, [&](YSZ_DOMNode* n) { closeXML(n, out); });
}

struct CountSink {
  size_t n = 0;
  // A null text adds nothing, as BufferSink copies nothing for it.
  void put(const char* s) { n += s != nullptr ? strlen(s) : 0; }
};

struct BufferSink {
  char* pos;
  void put(const char* s) {
    if (s == nullptr) return;
    size_t n = strlen(s);
    // No bounds check: the buffer must hold what measureXML counted for the same element.
    memcpy(pos, s, n);
    pos += n;
  }
};

struct StringSink {
  std::string text;
  void put(const char* s) {
    if (s != nullptr) text += s;
  }
};

}  // namespace

YSZ_XMLAttribute::YSZ_XMLAttribute(const char* name, const char* value)
    : _name(dupText(name)), _value(dupText(value)) {}

YSZ_XMLAttribute::~YSZ_XMLAttribute() {
  free(_name);
  free(_value);
}

void YSZ_DOMNode::init(const char* tagName) {
  QTR1_FUNCTION("YSZ_DOMNode::YSZ_DOMNode");
  _tagName = dupText(tagName);
  // A tag that could not be copied leaves a null name and length 0.
  _tagLength = static_cast<uint16_t>(_tagName != nullptr ? strlen(_tagName) : 0);
  QTR1_TRACE_IF(QTR1_FLOW, "YSZ_DOMNode allocated @ %#.08lX", traceAddress(this));
}

int YSZ_DOMNode::addAttribute(const char* name, const char* value) {
  // A null attribute, or either copy left null, counts as no memory: the attribute is deleted
  // because the list did not take it, and 7 is returned.
  auto* attribute = new (std::nothrow) YSZ_XMLAttribute(name, value);
  if (attribute == nullptr || attribute->getName() == nullptr || attribute->getValue() == nullptr ||
      _attributes.AppendEntry(attribute) != websvc::kListOk) {
    delete attribute;
    return 7;
  }
  return 0;
}

YSZ_DOMNode::YSZ_DOMNode(const char* tagName, const char** attributes)
    : _children(kNoLock, nullptr),
      _attributes(kNoLock, deleteAttribute),
      _childIter(&_children),
      _attributeIter(&_attributes) {
  init(tagName);
  // A failed attribute stops the loop, so the element keeps only the attributes before it.
  for (int i = 0; attributes != nullptr && attributes[i] != nullptr && attributes[i + 1] != nullptr;
       i += 2)
    if (addAttribute(attributes[i], attributes[i + 1]) != 0) break;
}

YSZ_DOMNode::YSZ_DOMNode(const char* tagName, LinkedList* attributes)
    : _children(kNoLock, nullptr),
      _attributes(kNoLock, deleteAttribute),
      _childIter(&_children),
      _attributeIter(&_attributes) {
  init(tagName);
  if (attributes == nullptr) return;
  // A local iterator walks the source, whose attributes are copied and stay with their list.
  LinkedListIter walk(attributes);
  while (auto* a = static_cast<YSZ_XMLAttribute*>(walk.Next()))
    if (addAttribute(a->getName(), a->getValue()) != 0) break;
}

YSZ_DOMNode::~YSZ_DOMNode() {
  // Only the texts are freed here; afterwards the member lists go, the attribute list deleting its
  // attributes and the child list leaving children to the document's _nodes list.
  free(_tagName);
  free(_value);
}

YSZ_DOMNode* YSZ_DOMNode::getFirstChild() {
  // The iterator is shared with getNextChild, so any walk in progress over these children
  // restarts.
  _childIter.Reset();
  return static_cast<YSZ_DOMNode*>(_childIter.Next());
}

YSZ_DOMNode* YSZ_DOMNode::getNextChild() { return static_cast<YSZ_DOMNode*>(_childIter.Next()); }

int YSZ_DOMNode::getAttribute(const char* name, char** value) {
  // A local iterator, so getNextAttribute's position is kept; the first attribute with the name
  // wins and the value points into that attribute.
  LinkedListIter walk(&_attributes);
  while (auto* a = static_cast<YSZ_XMLAttribute*>(walk.Next())) {
    if (strcmp(a->getName(), name) == 0) {
      *value = const_cast<char*>(a->getValue());
      return 0;
    }
  }
  return 5;
}

int YSZ_DOMNode::getNextAttribute(char** name, char** value) {
  auto* a = static_cast<YSZ_XMLAttribute*>(_attributeIter.Next());
  if (a == nullptr) return 5;
  *name = const_cast<char*>(a->getName());
  *value = const_cast<char*>(a->getValue());
  return 0;
}

int YSZ_DOMNode::setValue(const char* chunk, int length) {
  QTR1_FUNCTION("YSZ_DOMNode::setValue");
  // A null or empty chunk changes nothing and reports success.
  if (chunk == nullptr || length <= 0) return 0;
  bool blank = true;
  // A chunk is blank only when each byte is tab, line feed, carriage return or space; one other
  // byte keeps the whole chunk, blanks included.
  for (int i = 0; i < length && blank; ++i)
    blank = chunk[i] == '\t' || chunk[i] == '\n' || chunk[i] == '\r' || chunk[i] == ' ';
  if (blank) return 0;
  // The parser hands long texts over in many chunks (a line or an entity at
  // a time): the room grows geometrically so that appending stays linear.
  size_t needed = static_cast<size_t>(_valueLength) + length + 1;
  if (needed > _valueRoom) {
    // Example: an empty value takes a 5-byte chunk, needed 6, room 6; a 3-byte chunk then needs 9,
    // more than 6, so room becomes 12.
    size_t room = needed > 2 * _valueRoom ? needed : 2 * _valueRoom;
    char* grown = static_cast<char*>(realloc(_value, room));
    // On failure the old value and room stay as they were and the chunk is not added.
    if (grown == nullptr) return 7;
    _value = grown;
    _valueRoom = room;
  }
  memcpy(_value + _valueLength, chunk, length);
  _valueLength += length;
  // The terminator fits because needed counted one byte for it.
  _value[_valueLength] = '\0';
  QTR1_TRACE_IF(QTR1_FLOW, "%s: %s", _tagName,
                tracedChunk(_tagName, chunk, static_cast<size_t>(length), _valueLength - length).c_str());
  return 0;
}

YSZ_XML::YSZ_XML()
    : _nodes(documentList(xmlElementDestructor)),
      _fragments(documentList(deleteFragment)),
      _array(documentList(nullptr)) {
  // Without memory _arrayIter stays null; the array methods check for it.
  _arrayIter = new (std::nothrow) LinkedListIter(_array);
}

YSZ_XML::~YSZ_XML() {
  // The iterator goes before its list; deleting _nodes and _fragments frees the elements and
  // fragments through their call-backs.
  delete _arrayIter;
  delete _nodes;
  delete _fragments;
  delete _array;
  free(_rootTagName);
  free(_output);
  free(_errorText);
}

void YSZ_XML::reportXMLParserError(void* p) {
  QTR1_FUNCTION("YSZ_XML::reportXMLParserError");
  auto parser = static_cast<XML1_Parser>(p);
  int code = XML1_GetErrorCode(parser);
  const char* message = XML1_ErrorString(code);
  if (message == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "(unknown message %d)\n", code);
    return;
  }
  // snprintf cuts a longer text to fit 512 bytes; the text reads line:column: message.
  char text[512];
  snprintf(text, sizeof text, "%d:%d: %s\n", static_cast<int>(XML1_GetCurrentLineNumber(parser)),
           static_cast<int>(XML1_GetCurrentColumnNumber(parser)), message);
  // Only the last error text is kept.
  free(_errorText);
  _errorText = dupText(text);
  QTR1_TRACE_IF(QTR1_ERROR, "%s", text);
}

void YSZ_XML::reportXMLIncompleteError() {
  QTR1_FUNCTION("YSZ_XML::reportXMLIncompleteError");
  std::string text = std::string("no ending tag for tag name \"") + _open->getTagname() + "\"";
  free(_errorText);
  _errorText = dupText(text.c_str());
  QTR1_TRACE_IF(QTR1_ERROR, "%s", text.c_str());
}

void YSZ_XML::reportXMLLostElements() {
  QTR1_FUNCTION("YSZ_XML::reportXMLLostElements");
  std::string text = std::to_string(_lostElements) +
                     " elements could not be stored: a document holds at most 65535 elements";
  free(_errorText);
  _errorText = dupText(text.c_str());
  QTR1_TRACE_IF(QTR1_ERROR, "%s", text.c_str());
}

int YSZ_XML::parseMessage(const char* text, int length) {
  QTR1_FUNCTION("YSZ_XML::parseMessage");
  // Kept for getTextLength and copied into fragments.
  _textLength = length;
  XML1_Parser parser = XML1_ParserCreate(nullptr);
  if (parser == nullptr) QTR1_RETURN(0);
  XML1_SetElementHandler(parser, startXMLElement, endXMLElement);
  XML1_SetCharacterDataHandler(parser, XMLCharDataHandler);
  XML1_SetUserData(parser, this);
  int rc = 0;
  // The parser's buffer gets a copy of the text plus a terminator; the parse reads length bytes of
  // it.
  char* buffer = static_cast<char*>(XML1_GetBuffer(parser, length + 1));
  if (buffer != nullptr) {
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    // This order gives a syntax error's message precedence over lost elements, and those over an
    // element left open; each gives 6.
    if (XML1_ParseBuffer(parser, length, length == 0) != XML1_STATUS_OK) {
      reportXMLParserError(parser);
      rc = 6;
    } else if (_lostElements != 0) {
      reportXMLLostElements();
      rc = 6;
    } else if (_open != nullptr) {
      reportXMLIncompleteError();
      rc = 6;
    }
  }
  // Freed on each path after creation, including when no buffer was obtained.
  XML1_ParserFree(parser);
  QTR1_RETURN(rc);
}

void YSZ_XML::added(YSZ_DOMNode* node) {
  // Cleared again on failure, so text for an element that could not be stored is not added to an
  // earlier one.
  _lastStarted = node;
  if (_nodes->AppendEntry(node) != websvc::kListOk) {
    // The list did not take the element, so it is deleted here and counted for parseMessage to
    // report.
    delete node;
    _lastStarted = nullptr;
    ++_lostElements;
    return;
  }
  if (_root == nullptr) _root = node;
  // The parent link is set only when the child list took the element; the element becomes the open
  // one either way, so its end tag closes it.
  if (_open != nullptr && _open->addChild(node) == websvc::kListOk) node->setParent(_open);
  _open = node;
  if (node->getTagname() == nullptr) return;
  try {
    // emplace inserts a one-element chain for a new tag; for a known tag the element is linked
    // after the chain's last, keeping document order.
    auto chain = _byTag.emplace(node->getTagname(), TagChain{node, node});
    if (!chain.second) {
      chain.first->second.last->setNextSameTag(node);
      chain.first->second.last = node;
    }
  } catch (const std::bad_alloc&) {
    // Not indexed is not found: the document is incomplete, as when an
    // element cannot be stored.
    ++_lostElements;
  }
}

YSZ_DOMNode* YSZ_XML::firstWithTag(const char* tagName) const {
  if (tagName == nullptr) return nullptr;
  auto found = _byTag.find(tagName);
  return found != _byTag.end() ? found->second.first : nullptr;
}

void YSZ_XML::addelement(const char* tagName, const char** attributes) {
  QTR1_FUNCTION("YSZ_XML::addelement");
  QTR1_TRACE_IF(QTR1_FLOW, "%s", tagName);
  // The first start tag names the root, even when that element cannot be stored.
  if (_rootTagName == nullptr) _rootTagName = dupText(tagName);
  auto* node = new (std::nothrow) YSZ_DOMNode(tagName, attributes);
  if (node != nullptr)
    added(node);
  else
    ++_lostElements;
}

void YSZ_XML::addelement(const char* tagName, LinkedList* attributes) {
  QTR1_FUNCTION("YSZ_XML::addelement");
  QTR1_TRACE_IF(QTR1_FLOW, "%s", tagName);
  if (_rootTagName == nullptr) _rootTagName = dupText(tagName);
  auto* node = new (std::nothrow) YSZ_DOMNode(tagName, attributes);
  if (node != nullptr)
    added(node);
  else
    ++_lostElements;
}

void YSZ_XML::closeElement() {
  // After the root's end tag the open element becomes null, which is how parseMessage sees a
  // complete document.
  if (_open != nullptr) _open = _open->getParent();
}

void YSZ_XML::characterData(const char* text, int length) {
  // Text after a child's end tag belongs to that child, not to the parent.
  if (_lastStarted != nullptr) _lastStarted->setValue(text, length);
}

YSZ_XML* YSZ_XML::createFragment(YSZ_DOMNode* element) {
  if (element == nullptr) element = _cursor;
  if (element == nullptr) return nullptr;
  auto* fragment = new (std::nothrow) YSZ_XML;
  if (fragment == nullptr) return nullptr;
  // Listed before it is filled, so the fragment belongs to this document and lives as long as it
  // does.
  if (_fragments->AppendEntry(fragment) != websvc::kListOk) {
    delete fragment;
    return nullptr;
  }
  // Built through the fragment's own event methods, so its elements, tag index and root come out
  // as a parse would make them.
  dupTree(fragment, element);
  fragment->_textLength = _textLength;
  return fragment;
}

void YSZ_XML::dupTree(YSZ_XML* target, YSZ_DOMNode* element) {
  walkTree(
      element,
      [&](YSZ_DOMNode* n) {
        // Each value is replayed as one chunk; a stored value holds a non-blank byte, so setValue
        // keeps it.
        target->addelement(n->getTagname(), n->getAttributeList());
        if (n->getValueLength() != 0)
          target->characterData(n->getValue(), static_cast<int>(n->getValueLength()));
      },
      [&](YSZ_DOMNode*) { target->closeElement(); });
}

int YSZ_XML::getElementValue(const char* tagName, char** value, int* length, char** foundTag,
                             YSZ_DOMNode* parentFilter) {
  // Walks only the chain of this tag; a null filter matches the root, whose parent is null.
  for (YSZ_DOMNode* node = firstWithTag(tagName); node != nullptr; node = node->getNextSameTag()) {
    if (parentFilter != YSZ_ANY_PARENT && node->getParent() != parentFilter) continue;
    if (foundTag != nullptr) *foundTag = const_cast<char*>(node->getTagname());
    if (value == nullptr) {
      _cursor = node;
      return 0;
    }
    // The first element passing the filter settles the look-up: an empty value there gives 5
    // without trying later ones.
    if (node->getValue() == nullptr || node->getValueLength() == 0) return 5;
    _cursor = node;
    *value = const_cast<char*>(node->getValue());
    if (length != nullptr) *length = static_cast<int>(node->getValueLength());
    return 0;
  }
  return 5;
}

int YSZ_XML::getAttribute(const char* name, char** value) {
  if (_cursor == nullptr) return 5;
  return _cursor->getAttribute(name, value);
}

int YSZ_XML::getAttributeList() {
  // 5 also for an element without attributes; otherwise the next getNextAttribute returns the
  // first.
  if (_cursor == nullptr || _cursor->getNumAttributes() == 0) return 5;
  _cursor->rewindAttributes();
  return 0;
}

int YSZ_XML::getNextAttribute(char** name, char** value) {
  if (_cursor == nullptr) return 5;
  return _cursor->getNextAttribute(name, value);
}

void YSZ_XML::resetArray() {
  // The iterator is deleted before Clear; the array list has no delete call-back, so the elements
  // stay.
  delete _arrayIter;
  _arrayIter = nullptr;
  _array->Clear();
  _arrayParent = nullptr;
  _arrayIter = new (std::nothrow) LinkedListIter(_array);
}

int YSZ_XML::fillArray(YSZ_DOMNode* parent, const char* tagName, int* count) {
  _arrayParent = parent;
  _cursor = nullptr;
  const uint16_t length16 = tagLength(tagName);
  // Uses the parent's own child iterator, restarting any walk over the same children.
  for (YSZ_DOMNode* child = parent->getFirstChild(); child != nullptr;
       child = parent->getNextChild()) {
    if (!hasTag(child, tagName, length16)) continue;
    // 7 leaves the array holding the children appended so far.
    if (_array->AppendEntry(child) != websvc::kListOk) return 7;
    if (_cursor == nullptr) _cursor = child;
  }
  // Steps past the first entry, which the cursor holds: for children x, y, x the array holds both
  // x, count 2, the cursor is on the first, and nextNode moves to the second, then returns 5.
  _arrayIter->Next();
  if (count != nullptr) *count = _array->NumEntries();
  return 0;
}

int YSZ_XML::getArray(const char* tagName, int* count) {
  resetArray();
  if (_arrayIter == nullptr) return 7;
  if (count != nullptr) *count = 0;
  // Example: in <a><x/><x/></a><b><x/></b> the first x is under a, so the array holds a's two x
  // and not b's.
  YSZ_DOMNode* first = firstWithTag(tagName);
  // No element with the tag: the array stays empty and the cursor unchanged.
  if (first == nullptr) return 5;
  if (first->getParent() == nullptr) {
    // The root has no parent: its array is the root alone.
    if (_array->AppendEntry(first) != websvc::kListOk) return 7;
    _cursor = first;
    _arrayIter->Next();
    if (count != nullptr) *count = 1;
    return 0;
  }
  return fillArray(first->getParent(), tagName, count);
}

int YSZ_XML::getArrayImmediate(const char* tagName, int* count, YSZ_DOMNode* parent) {
  if (parent == nullptr) parent = _cursor;
  resetArray();
  if (count != nullptr) *count = 0;
  if (_arrayIter == nullptr || parent == nullptr) return 5;
  int rc = fillArray(parent, tagName, count);
  if (rc != 0) return rc;
  // A parent without such children gives 5; the cursor is then null, as fillArray cleared it.
  return _array->NumEntries() != 0 ? 0 : 5;
}

int YSZ_XML::nextNode() {
  if (_arrayIter == nullptr) {
    _cursor = nullptr;
    return 5;
  }
  // At the end the cursor becomes null.
  _cursor = static_cast<YSZ_DOMNode*>(_arrayIter->Next());
  return _cursor != nullptr ? 0 : 5;
}

int YSZ_XML::getNodeValue(YSZ_DOMNode* element, char** value, int* length) {
  // Takes any element, not only the cursor; without text the outputs are left alone.
  if (element == nullptr || element->getValue() == nullptr || element->getValueLength() == 0)
    return 5;
  *value = const_cast<char*>(element->getValue());
  *length = static_cast<int>(element->getValueLength());
  return 0;
}

int YSZ_XML::getNodeTagname(char** name) {
  if (_cursor == nullptr) return 5;
  *name = const_cast<char*>(_cursor->getTagname());
  return 0;
}

YSZ_DOMNode* YSZ_XML::getFirstChild() {
  if (_cursor == nullptr) {
    // With no cursor the walk starts at the root, leaving _walkParent as it was.
    _cursor = _root;
    return _root;
  }
  // Remembered so getNextChild steps the siblings although the cursor moves to the first child.
  _walkParent = _cursor;
  YSZ_DOMNode* child = _cursor->getFirstChild();
  if (child != nullptr) _cursor = child;
  return child;
}

YSZ_DOMNode* YSZ_XML::getNextChild() {
  // After the last child null is returned and the cursor stays on the last child.
  if (_walkParent == nullptr) return nullptr;
  YSZ_DOMNode* child = _walkParent->getNextChild();
  if (child != nullptr) _cursor = child;
  return child;
}

int YSZ_XML::getChild() {
  // Moves the open element used while parsing, not the cursor; 7 without one or after its last
  // child.
  if (_open == nullptr) return 7;
  YSZ_DOMNode* child = _open->getNextChild();
  if (child == nullptr) return 7;
  _open = child;
  return 0;
}

int YSZ_XML::getParent() {
  // 8 without an open element or at the top.
  if (_open == nullptr || _open->getParent() == nullptr) return 8;
  _open = _open->getParent();
  return 0;
}

size_t YSZ_XML::measureXML(YSZ_DOMNode* element) {
  CountSink count;
  // Unmasked, like buildXML, so the count matches the copied text.
  writeXML(element, count, false);
  return count.n;
}

void YSZ_XML::buildXML(YSZ_DOMNode* element, char** position) {
  // No terminator is written; extractMessage adds it.
  BufferSink sink{*position};
  writeXML(element, sink, false);
  *position = sink.pos;
}

int YSZ_XML::extractMessage(YSZ_DOMNode* element, char** text, int* length) {
  QTR1_FUNCTION("YSZ_XML::extractMessage");
  if (element == nullptr) QTR1_RETURN(5);
  // The previous result is freed, so an earlier text pointer is no longer valid.
  free(_output);
  // One more byte for the terminator written after buildXML.
  _output = static_cast<char*>(malloc(measureXML(element) + 1));
  if (_output == nullptr) QTR1_RETURN(7);
  char* end = _output;
  buildXML(element, &end);
  *end = '\0';
  *text = _output;
  *length = static_cast<int>(end - _output);
  // The masked copy is built only when flow tracing is on and goes to the trace, not to the
  // caller.
  if (qtr1_mask & QTR1_FLOW) {
    StringSink masked;
    writeXML(element, masked, true);
    QTR1_Printf(&qtr1_entry, "XML: %s", masked.text.c_str());
  }
  QTR1_RETURN(0);
}
