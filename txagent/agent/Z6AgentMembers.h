// Members that the hand-written half of a table's agent class adds to the
// generated class (Z6TableClasses.h puts Z6_AGENT_MEMBERS_<table> into the
// class body). Empty where the hand-written code needs no member of its own.
#pragma once

class SimpleJNI;

// The Java-fed agents: init() gives the calling thread's bridge set up as a
// worker for the request (null when the thread has none).
#define Z6_JAVA_FED_MEMBERS_ SimpleJNI* init();

#define Z6_AGENT_MEMBERS_z6agntdts
#define Z6_AGENT_MEMBERS_z6agntmsgs
#define Z6_AGENT_MEMBERS_z6appot
#define Z6_AGENT_MEMBERS_z6appsm
#define Z6_AGENT_MEMBERS_z6clntapp
#define Z6_AGENT_MEMBERS_z6clntot
// The pattern tables: how many patterns the request's situation added.
#define Z6_AGENT_MEMBERS_z6clntptns int _patternsAdded = 0;
#define Z6_AGENT_MEMBERS_z6clntsm
#define Z6_AGENT_MEMBERS_z6txins
#define Z6_AGENT_MEMBERS_z6txot
#define Z6_AGENT_MEMBERS_z6txcs
#define Z6_AGENT_MEMBERS_z6appcs
#define Z6_AGENT_MEMBERS_z6txptns int _patternsAdded = 0;
#define Z6_AGENT_MEMBERS_z6txsm
#define Z6_AGENT_MEMBERS_z6subtxsm
#define Z6_AGENT_MEMBERS_z6subtxot
#define Z6_AGENT_MEMBERS_z6subtxins
#define Z6_AGENT_MEMBERS_z6pbstat Z6_JAVA_FED_MEMBERS_
#define Z6_AGENT_MEMBERS_z6pbconf Z6_JAVA_FED_MEMBERS_
#define Z6_AGENT_MEMBERS_z6pbevent Z6_JAVA_FED_MEMBERS_
#define Z6_AGENT_MEMBERS_z6realms Z6_JAVA_FED_MEMBERS_
#define Z6_AGENT_MEMBERS_z6depotsts Z6_JAVA_FED_MEMBERS_
