// The agent's own messages: the ICU message bundle, the bounded list of the
// last messages, and their Z6AGNTMSGS event rows.
//
// Locking: one message mutex guards the list; it is held for the drop and
// append of addMessage and for the whole walk of listAgentMessages, never
// while an event row is pushed. Callers may hold the analyzer mutex; nothing
// here takes it.
#pragma once

#include <cstdint>
#include <functional>

#include <unicode/unistr.h>
#include <unicode/ures.h>

#include "SendMessage.h"
#include "Z6AgentRows.h"

// The component of every agent message.
constexpr char kAgentMessageComponent[] = "MimeticAgent";

// Messages the list keeps; the next one drops the oldest.
constexpr int MAX_AGENT_MESSAGES = 1000;

// One message. A text field filled to its full width carries no terminator:
// readers bound their reading by the field's width.
struct AgentMessageRecord {
  char msgid[32];
  int32_t severity;
  int32_t time;  // seconds since 1970
  char component[32];
  char source[512];
  char msgtext[1024];
};

// Opens the bundle at `bundlePath` ("<folder>/WJAgentMsgs") for the default
// locale. Until it has succeeded sendMessage records nothing. Called once
// during start-up, before other threads send messages.
void setResourceBundle(const char* bundlePath);

// The bundle's text for `key`, a read-only string over the bundle's memory;
// `status` tells whether it was found.
icu::UnicodeString getMessagePattern(UResourceBundle* bundle, const char* key, UErrorCode& status);

// Takes ownership of `record`, keeps it (dropping the oldest beyond
// MAX_AGENT_MESSAGES) and pushes its row to every open Z6AGNTMSGS request.
void addMessage(AgentMessageRecord* record);

// Fills `row` from `record`; SDATE_TIME is the current time.
void makeAgentMessageRow(const AgentMessageRecord& record, tblagntmsgs_t& row);

// Calls `visit` with the row of every kept message, oldest first, holding the
// message mutex for the whole walk. `visit` must not send a message.
void listAgentMessages(const std::function<void(tblagntmsgs_t&)>& visit);

// Tests only: closes the bundle and forgets every message.
void resetAgentMessagesForTest();
