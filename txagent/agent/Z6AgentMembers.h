// Members that the hand-written half of a table's agent class adds to the
// generated class (Z6TableClasses.h puts Z6_AGENT_MEMBERS_<table> into the
// class body). Empty where the hand-written code needs no member of its own.
#pragma once

#define Z6_AGENT_MEMBERS_z6agntdts
#define Z6_AGENT_MEMBERS_z6agntmsgs
#define Z6_AGENT_MEMBERS_z6appot
#define Z6_AGENT_MEMBERS_z6appsm
#define Z6_AGENT_MEMBERS_z6clntapp
#define Z6_AGENT_MEMBERS_z6clntot
#define Z6_AGENT_MEMBERS_z6clntptns
#define Z6_AGENT_MEMBERS_z6clntsm
#define Z6_AGENT_MEMBERS_z6txins
#define Z6_AGENT_MEMBERS_z6txot
#define Z6_AGENT_MEMBERS_z6txcs
#define Z6_AGENT_MEMBERS_z6appcs
#define Z6_AGENT_MEMBERS_z6txptns
#define Z6_AGENT_MEMBERS_z6txsm
#define Z6_AGENT_MEMBERS_z6subtxsm
#define Z6_AGENT_MEMBERS_z6subtxot
#define Z6_AGENT_MEMBERS_z6subtxins
#define Z6_AGENT_MEMBERS_z6pbstat
#define Z6_AGENT_MEMBERS_z6pbconf
#define Z6_AGENT_MEMBERS_z6pbevent
#define Z6_AGENT_MEMBERS_z6realms
#define Z6_AGENT_MEMBERS_z6depotsts
