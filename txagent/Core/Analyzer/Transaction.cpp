/*
 * Implements construction, block copying and the text setters of the TRANSACTION_CLASS record.
 * Every text setter goes through one of two setText templates, which take the field width from the
 * array type. A source is therefore cut to the width minus one and terminated, and a null source
 * leaves the field as it was. The copy constructor runs the assignment operator, which copies each
 * text array whole with memcpy and each integer field one by one. A field added to the class must
 * also be added to operator= or copies will lose it.
 */
#include "Transaction.h"

#include <cstring>

namespace {

// Copies at most width - 1 of the first `length` characters and
// terminates; a null source keeps the field.
template <size_t N>
void setText(char (&field)[N], const char* text, size_t length) {
  if (text == nullptr) return;
  // Example: a 200-character text into a 128-byte field gives n = 127, so bytes 0..126 are copied
  // and field[127] becomes the terminator; a length of 0 leaves the field empty.
  size_t n = length < N - 1 ? length : N - 1;
  memcpy(field, text, n);
  field[n] = '\0';
}

template <size_t N>
void setText(char (&field)[N], const char* text) {
  // strnlen looks at no more than N - 1 bytes, so the source must be terminated or have at least
  // the field width minus one readable bytes.
  if (text != nullptr) setText(field, text, strnlen(text, N - 1));
}

}  // namespace

// Importance starts at 99 and every other number at 0. Each text gets only its first byte set to
// the terminator.
TRANSACTION_CLASS::TRANSACTION_CLASS()
    : _instRoot(0), _importance(99), _mrtThreshold(0), _flags(0), _type(0), _aggregationFlags(0) {
  _appName[0] = _tranName[0] = _clientName[0] = _serverName[0] = _hostName[0] = '\0';
  _serverAddress[0] = _clientAddress[0] = _clientHostName[0] = '\0';
  _rootUUID[0] = _parentUUID[0] = _currUUID[0] = '\0';
  _hostAddressText[0] = _clientAddressText[0] = '\0';
}

// The members start uninitialized and operator= then overwrites every one of them; its self-check
// cannot fire for an object under construction.
TRANSACTION_CLASS::TRANSACTION_CLASS(const TRANSACTION_CLASS& other) { *this = other; }

// Copies only this class's fields, so a derived class's own fields need its own assignment. Whole
// arrays are copied, including the bytes after each terminator, so the copy matches the source
// byte for byte.
TRANSACTION_CLASS& TRANSACTION_CLASS::operator=(const TRANSACTION_CLASS& other) {
  // Returns early on self-assignment because memcpy with identical source and destination is
  // undefined behaviour.
  if (this == &other) return *this;
  memcpy(_appName, other._appName, sizeof _appName);
  memcpy(_tranName, other._tranName, sizeof _tranName);
  memcpy(_clientName, other._clientName, sizeof _clientName);
  memcpy(_serverName, other._serverName, sizeof _serverName);
  memcpy(_hostName, other._hostName, sizeof _hostName);
  memcpy(_serverAddress, other._serverAddress, sizeof _serverAddress);
  memcpy(_clientAddress, other._clientAddress, sizeof _clientAddress);
  memcpy(_clientHostName, other._clientHostName, sizeof _clientHostName);
  memcpy(_rootUUID, other._rootUUID, sizeof _rootUUID);
  memcpy(_parentUUID, other._parentUUID, sizeof _parentUUID);
  memcpy(_currUUID, other._currUUID, sizeof _currUUID);
  _instRoot = other._instRoot;
  _importance = other._importance;
  _mrtThreshold = other._mrtThreshold;
  _flags = other._flags;
  _type = other._type;
  _aggregationFlags = other._aggregationFlags;
  memcpy(_hostAddressText, other._hostAddressText, sizeof _hostAddressText);
  memcpy(_clientAddressText, other._clientAddressText, sizeof _clientAddressText);
  return *this;
}

void TRANSACTION_CLASS::addMetricRecord(const METRIC_RECORD&) {}

// The unsized setters find the length themselves with strnlen, bounded by the field width.
void TRANSACTION_CLASS::setAppName(const char* text) { setText(_appName, text); }
void TRANSACTION_CLASS::setTranName(const char* text) { setText(_tranName, text); }
void TRANSACTION_CLASS::setClientName(const char* text) { setText(_clientName, text); }
void TRANSACTION_CLASS::setServerName(const char* text) { setText(_serverName, text); }
void TRANSACTION_CLASS::setHostName(const char* text) { setText(_hostName, text); }
void TRANSACTION_CLASS::setServerAddress(const char* text) { setText(_serverAddress, text); }
void TRANSACTION_CLASS::setClientAddress(const char* text) { setText(_clientAddress, text); }
void TRANSACTION_CLASS::setClientHostName(const char* text) { setText(_clientHostName, text); }
void TRANSACTION_CLASS::setRootUUID(const char* text) { setText(_rootUUID, text); }
void TRANSACTION_CLASS::setParentUUID(const char* text) { setText(_parentUUID, text); }
void TRANSACTION_CLASS::setCurrUUID(const char* text) { setText(_currUUID, text); }
void TRANSACTION_CLASS::setHostAddressText(const char* text) { setText(_hostAddressText, text); }
void TRANSACTION_CLASS::setClientAddressText(const char* text) { setText(_clientAddressText, text); }

// The sized setters read exactly min(length, width - 1) bytes from text, and any NUL among them is
// copied along, so the caller must supply that many readable bytes.
void TRANSACTION_CLASS::setAppName(const char* text, size_t length) {
  setText(_appName, text, length);
}
void TRANSACTION_CLASS::setTranName(const char* text, size_t length) {
  setText(_tranName, text, length);
}
void TRANSACTION_CLASS::setClientName(const char* text, size_t length) {
  setText(_clientName, text, length);
}
void TRANSACTION_CLASS::setServerName(const char* text, size_t length) {
  setText(_serverName, text, length);
}
void TRANSACTION_CLASS::setServerAddress(const char* text, size_t length) {
  setText(_serverAddress, text, length);
}
void TRANSACTION_CLASS::setClientAddress(const char* text, size_t length) {
  setText(_clientAddress, text, length);
}
void TRANSACTION_CLASS::setClientHostName(const char* text, size_t length) {
  setText(_clientHostName, text, length);
}
void TRANSACTION_CLASS::setRootUUID(const char* text, size_t length) {
  setText(_rootUUID, text, length);
}
void TRANSACTION_CLASS::setParentUUID(const char* text, size_t length) {
  setText(_parentUUID, text, length);
}
void TRANSACTION_CLASS::setCurrUUID(const char* text, size_t length) {
  setText(_currUUID, text, length);
}
void TRANSACTION_CLASS::setHostName(const char* text, size_t length) {
  setText(_hostName, text, length);
}
void TRANSACTION_CLASS::setHostAddressText(const char* text, size_t length) {
  setText(_hostAddressText, text, length);
}
void TRANSACTION_CLASS::setClientAddressText(const char* text, size_t length) {
  setText(_clientAddressText, text, length);
}
