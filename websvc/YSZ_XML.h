// The XML document model of the web service and of the client's help.
//
// A YSZ_XML runs the basic services' event parser over a text and keeps the
// elements as a tree of YSZ_DOMNode with YSZ_XMLAttribute attributes. The
// document owns every element (in the order their start tags were seen),
// every attribute and every fragment made from it. Element text is kept only
// when it is not pure white space; nothing is escaped or unescaped beyond
// what the parser does. One thread at a time: the cursor is not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "WebLinkedList.h"

class YSZ_XMLAttribute {
 public:
  // Heap copies of both texts; a copy that cannot be made stays null.
  YSZ_XMLAttribute(const char* name, const char* value);
  virtual ~YSZ_XMLAttribute();
  YSZ_XMLAttribute(const YSZ_XMLAttribute&) = delete;
  YSZ_XMLAttribute& operator=(const YSZ_XMLAttribute&) = delete;
  const char* getName() const { return _name; }
  const char* getValue() const { return _value; }

 private:
  char* _name;
  char* _value;
};

class YSZ_DOMNode {
 public:
  // `attributes`: name, value, ..., null; stops at the first null name or
  // value, or at the first attribute that cannot be allocated.
  YSZ_DOMNode(const char* tagName, const char** attributes);
  // Copies each (name, value) of a list of YSZ_XMLAttribute.
  YSZ_DOMNode(const char* tagName, websvc::LinkedList* attributes);
  virtual ~YSZ_DOMNode();
  YSZ_DOMNode(const YSZ_DOMNode&) = delete;
  YSZ_DOMNode& operator=(const YSZ_DOMNode&) = delete;

  const char* getTagname() const { return _tagName; }
  const char* getValue() const { return _value; }
  uint32_t getValueLength() const { return _valueLength; }
  uint16_t getTagLength() const { return _tagLength; }
  uint16_t getNumChildren() const { return _children.NumEntries(); }
  uint16_t getNumAttributes() const { return _attributes.NumEntries(); }
  websvc::LinkedList* getAttributeList() { return &_attributes; }

  // Rewinds the child iterator and returns the first child, or null.
  YSZ_DOMNode* getFirstChild();
  // The next child, or null after the last (then the walk starts again).
  YSZ_DOMNode* getNextChild();
  // Exact name match: 0, or 5.
  int getAttribute(const char* name, char** value);
  // The attribute iterator's next: 0, or 5 at the end.
  int getNextAttribute(char** name, char** value);
  void rewindChildren() { _childIter.Reset(); }
  void rewindAttributes() { _attributeIter.Reset(); }

  int addChild(YSZ_DOMNode* child) { return _children.AppendEntry(child); }
  void setParent(YSZ_DOMNode* parent) { _parent = parent; }
  YSZ_DOMNode* getParent() const { return _parent; }
  // The next element of the document with the same tag, in document order.
  YSZ_DOMNode* getNextSameTag() const { return _nextSameTag; }
  void setNextSameTag(YSZ_DOMNode* next) { _nextSameTag = next; }

  // Appends a chunk of text to the value; a chunk of only tabs, line ends
  // and blanks is dropped. 0, or 7 without memory.
  int setValue(const char* chunk, int length);
  int setNativeValue(const char* chunk, int length) { return setValue(chunk, length); }

 private:
  void init(const char* tagName);
  int addAttribute(const char* name, const char* value);

  char* _tagName = nullptr;
  uint16_t _tagLength = 0;
  char* _value = nullptr;
  uint32_t _valueLength = 0;
  size_t _valueRoom = 0;  // bytes allocated for the value
  YSZ_DOMNode* _parent = nullptr;
  YSZ_DOMNode* _nextSameTag = nullptr;
  // Held in the element, so that an element costs no allocations of them;
  // the iterators are declared after their lists, so they go first.
  websvc::LinkedList _children;    // not owning
  websvc::LinkedList _attributes;  // owns the attributes
  websvc::LinkedListIter _childIter;
  websvc::LinkedListIter _attributeIter;
};

// The parent filter of getElementValue that takes any parent.
YSZ_DOMNode* const YSZ_ANY_PARENT = reinterpret_cast<YSZ_DOMNode*>(-1);

class YSZ_XML {
 public:
  YSZ_XML();
  virtual ~YSZ_XML();
  YSZ_XML(const YSZ_XML&) = delete;
  YSZ_XML& operator=(const YSZ_XML&) = delete;

  // Builds the tree: 0, or 6 on a parse error, an element left open or an
  // element that could not be stored (a document holds at most 65535; the
  // error text then says why).
  int parseMessage(const char* text, int length);
  // The message of the last parse error, or null.
  const char* getErrorText() const { return _errorText; }

  // A new document holding a copy of the element's subtree (null: the
  // cursor's), owned by this document; null when there is nothing to copy.
  YSZ_XML* createFragment(YSZ_DOMNode* element);
  // Replays the element's subtree into `target` as parser events.
  void dupTree(YSZ_XML* target, YSZ_DOMNode* element);

  // The first element in document order with the tag (and, unless the
  // filter is YSZ_ANY_PARENT, with that parent). Without a value address the
  // cursor moves there: 0. With one only an element with a value counts: the
  // cursor moves there and value and length are returned: 0; an element with
  // an empty value gives 5 and leaves the cursor. No element: 5.
  int getElementValue(const char* tagName, char** value, int* length, char** foundTag,
                      YSZ_DOMNode* parentFilter);
  int getAttribute(const char* name, char** value);
  int getAttributeList();
  int getNextAttribute(char** name, char** value);
  // The children with the tag of the parent of the first element with it.
  int getArray(const char* tagName, int* count);
  // The children with the tag of `parent` (null: the cursor).
  int getArrayImmediate(const char* tagName, int* count, YSZ_DOMNode* parent);
  int nextNode();
  int getNodeValue(YSZ_DOMNode* element, char** value, int* length);
  int getNodeTagname(char** name);
  YSZ_DOMNode* getFirstChild();
  YSZ_DOMNode* getNextChild();
  int getChild();
  // Short forms used by the SOAP parser. The cursor element's value: 0, or 5
  // without one.
  int getCurrentValue(char** value, int* length) { return getNodeValue(_cursor, value, length); }
  // The first element with the tag, any parent (cursor there): 0, or 5.
  int findElement(const char* tagName) { return getElementValue(tagName, nullptr, nullptr, nullptr, YSZ_ANY_PARENT); }
  // The same, with the cursor element (null: none, the root) as the parent.
  int findChildElement(const char* tagName) { return getElementValue(tagName, nullptr, nullptr, nullptr, _cursor); }
  // The cursor's first child as text (valid until the next extraction): 0,
  // or 5 without a child.
  int extractFirstChild(char** text, int* length) {
    YSZ_DOMNode* child = _cursor != nullptr ? getFirstChild() : nullptr;
    return child != nullptr ? extractMessage(child, text, length) : 5;
  }
  int getParent();
  // The element's subtree as text, valid until the next call: 0; 5 without
  // an element; 7 without memory.
  int extractMessage(YSZ_DOMNode* element, char** text, int* length);
  // Writes the element's text at *position and advances it; the caller
  // makes room (see measureXML).
  void buildXML(YSZ_DOMNode* element, char** position);
  // Characters buildXML writes for the element.
  static size_t measureXML(YSZ_DOMNode* element);
  int initializeXML() { return 0; }
  int terminateXML() { return 0; }

  YSZ_DOMNode* getRoot() const { return _root; }
  YSZ_DOMNode* getCursor() const { return _cursor; }
  void setCursor(YSZ_DOMNode* node) { _cursor = node; }
  const char* getRootTagName() const { return _rootTagName; }
  int getTextLength() const { return _textLength; }
  uint16_t getNumFragments() const { return _fragments->NumEntries(); }

  // Parser events; also used by dupTree.
  void addelement(const char* tagName, const char** attributes);
  void addelement(const char* tagName, websvc::LinkedList* attributes);
  void closeElement();
  void characterData(const char* text, int length);

 private:
  void added(YSZ_DOMNode* node);
  void reportXMLParserError(void* parser);
  void reportXMLIncompleteError();
  void reportXMLLostElements();
  void resetArray();
  int fillArray(YSZ_DOMNode* parent, const char* tagName, int* count);
  // The first element with the tag in document order, or null.
  YSZ_DOMNode* firstWithTag(const char* tagName) const;

  YSZ_DOMNode* _root = nullptr;
  YSZ_DOMNode* _lastStarted = nullptr;
  YSZ_DOMNode* _open = nullptr;
  YSZ_DOMNode* _cursor = nullptr;
  YSZ_DOMNode* _arrayParent = nullptr;
  YSZ_DOMNode* _walkParent = nullptr;
  char* _rootTagName = nullptr;
  websvc::LinkedList* _nodes = nullptr;      // owns the elements
  websvc::LinkedList* _fragments = nullptr;  // owns the fragments
  websvc::LinkedList* _array = nullptr;
  websvc::LinkedListIter* _arrayIter = nullptr;
  char* _output = nullptr;
  char* _errorText = nullptr;
  int _textLength = 0;
  unsigned long _lostElements = 0;  // elements dropped: the list was full or no memory
  // Each tag's first and last element, chained through getNextSameTag, so
  // that a look-up costs the elements of its tag, not the whole document.
  struct TagChain {
    YSZ_DOMNode* first;
    YSZ_DOMNode* last;
  };
  std::unordered_map<std::string, TagChain> _byTag;
};
