// The hub message dictionary: field codes, request types, control messages
// and status values shared by the hub, its providers and its clients.
//
// A hub message is a 4-byte total length (network byte order, counting
// itself) followed by coded fields; see yqz0.h for the byte layout of a field.
#pragma once

#include <cstdint>

// Field codes.
enum : uint16_t {
  DCH_requestType = 16,      // int16
  DCH_status = 17,           // int32 (257-byte text in action results to a client)
  DCH_infoText = 18,         // text
  DCH_applName = 32,         // text, up to 20
  DCH_applKey = 33,          // text, 3
  DCH_sourceName = 34,       // text, up to 32
  DCH_attrGroup = 35,        // text, up to 32
  DCH_tableName = 36,        // text, up to 10
  DCH_hostAddr = 40,         // text
  DCH_hostInfo = 41,         // text
  DCH_attributesType = 48,   // one character
  DCH_clearValues = 52,      // one character
  DCH_TTL = 64,              // int32
  DCH_attrName = 80,         // text, up to 201
  DCH_attrValue = 81,        // bytes by the attribute's type
  DCH_value = 82,            // bytes; tagged with the attribute's type letter
  DCH_attrRegister = 96,     // text
  DCH_controlField = 112,    // int16
  DCH_handle = 128,          // uint32
  DCH_helpText = 144,        // text
  DCH_actionType = 256,      // int16
  DCH_actionUTF8 = 257,      // int16
  DCH_actionName = 272,      // text, up to 256
  DCH_actionID = 288,        // int32
  DCH_actionParms = 304,     // text
  DCH_actionResult = 320,    // text
  DCH_actionOwner = 336,     // text, up to 64
  DCH_time = 352,            // int32 seconds
  DCH_objectPtr = 368,       // 4 bytes
  DCH_dpType = 384,          // text, up to 4
  DCH_applNameList = 400,    // text
};

// Request types (also the types of waiting-list entries).
enum : uint16_t {
  DCH_dp_register = 0x1010,
  DCH_dp_online = 0x1015,
  DCH_dp_unregister = 0x1020,
  DCH_dp_offline = 0x1025,
  DCH_dp_data = 0x1030,
  DCH_dp_waitForAction = 0x1040,
  DCH_dp_provideActionResults = 0x1050,
  DCH_dp_redriveReportRequest = 0x1070,
  DCH_dp_setDemandReportOption = 0x1080,
  DCH_dp_demandReportResults = 0x1090,
  DCH_dp_clearPriorData = 0x10A0,
  DCH_dp_getApplNameList = 0x10B0,
  DCH_dc_cancel = 0x10FF,
  DCH_dc_getAppl = 0x2040,
  DCH_dc_getApplHelp = 0x2044,
  DCH_dc_waitForApplNameList = 0x2048,
  DCH_dc_sendApplNameList = 0x204C,
  DCH_dc_getAttrInfo = 0x2050,
  DCH_dc_waitOnData = 0x2060,
  DCH_dc_waitForDPStatus = 0x2070,
  DCH_dc_provideAction = 0x2080,
  DCH_dc_waitForActionResults = 0x2090,
  DCH_dc_deferReportRequest = 0x20A0,
  DCH_dc_getDemandReportResults = 0x20B0,
};

// Control field values of provider data.
enum : int16_t {
  DCH_DeleteKeyRecord = 221,
  DCH_DeleteFirstKeyRecord = 222,
};

// Control messages the server endpoint queues itself (no length prefix).
// Each is queued and compared as its characters, without the terminator.
#define DCH_SERVER_READY "IPC-SERVER_READY"
#define DCH_DISCONNECT "DP-DISCONNECT"
#define DCH_RESEND "RESEND_MESSAGE"
#define DCH_CONTROL_LENGTH(text) (static_cast<int>(sizeof(text) - 1))
static_assert(DCH_CONTROL_LENGTH(DCH_SERVER_READY) == 16 && DCH_CONTROL_LENGTH(DCH_DISCONNECT) == 13 &&
                  DCH_CONTROL_LENGTH(DCH_RESEND) == 14,
              "control message lengths peers compare");

// Status values.
enum : int32_t {
  DCH_STATUS_OK = 0,
  DCH_STATUS_REFUSED = -1,
  DCH_STATUS_MISSING = 1,
  DCH_STATUS_UNKNOWN_ATTR = 2,
  DCH_STATUS_SOURCE_ONLINE = 3,
  DCH_STATUS_APPL_NOT_REGISTERED = 4,
  DCH_STATUS_GROUP_NOT_REGISTERED = 5,
  DCH_STATUS_DUPLICATE_GROUP = 6,
  DCH_STATUS_RESEND = 7,
  DCH_STATUS_NO_ACTION_WAITER = 8,
  DCH_STATUS_NOTHING_TO_DO = 9,
};
