// Values the patch installer shares with the maker's installer. That
// installer is not on this machine, so its words are fixed here once, for the
// code and for the test fixtures alike.
#pragma once

#include <cstddef>
#include <string>

// Letter put in front of a two-letter product code.
constexpr char kProductCodePrefix = 'y';

// Products the installer's own checks name.
constexpr const char* kHubServerProduct = "yhz";
constexpr const char* kPortalServerProduct = "yvz";
constexpr const char* kPortalClientProduct = "ygz";
// Product whose two letters the portal server's running instances carry.
constexpr const char* kPortalServerInstanceProduct = "yjz";

// Platform word of this build; patch file names must carry it to apply.
constexpr const char* kCurrentPlatform = "winnt";

// Folder of the version files, under the home directory.
constexpr const char* kVersionFileDir = "InstallQORM/ver/";
constexpr const char* kVersionFileExtension = ".ver";

// Component types 0 (agent) to 4 (command-line interface) and the suffix
// word each puts in the name of its version file.
constexpr int kComponentTypeCount = 5;
constexpr const char* kVersionFileSuffixes[kComponentTypeCount] = {
    "_agent", "_hubsrv", "_prtsrv", "_prtcli", "_cli"};

// Tags in a version file's component id that tell its type; the first that
// occurs decides (types 1, 2, 3 and 4), none gives type 0.
constexpr const char* kHubServerTag = "HUBSRV";
constexpr const char* kPortalServerTag = "PRTSRV";
constexpr const char* kPortalClientTag = "PRTCLI";
constexpr const char* kCliComponentId = "CLI_COMPONENT";

// Tag in the names of version files that never form a component.
constexpr const char* kNlsTag = "_nls";

// Patch targets in the order their patches are installed: the command-line
// component, the hub server, the portal server, the portal client, the
// monitoring agents.
constexpr int kTargetCount = 5;
constexpr const char* kTargetOrder[kTargetCount] = {"qbnx", "qhub", "qprts", "qprtd", "qvma"};

// "yhz" + type 1 gives "yhz_hubsrv.ver". REQUIRES: 0 <= type < kComponentTypeCount.
inline std::string versionFileName(const std::string& productCode, int type) {
  return productCode + kVersionFileSuffixes[type] + kVersionFileExtension;
}

// The command-line component, whose patches wait for the configuration
// console to close; as a prerequisite it is looked up as type 4.
constexpr const char* kCliProduct = "ycz";
// Prerequisites that are always looked up as agents (type 0).
constexpr const char* kAgentPrereqProducts[] = {"ysq", "ybz"};
