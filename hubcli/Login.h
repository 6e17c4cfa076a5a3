// Login, logout and the security token file of the hub client.
//
// The token file "<profile>/.hubcli_<user>.sec" (profile: USERPROFILE, else
// HOME) holds eight fields separated by 0x07 (protocol, host, port, user,
// last use, expiry, idle time-out in minutes, password), encrypted with
// AES256 under a 32-byte key built from the host name and the user name. The
// key is no secret from someone who knows both names: the file's mode 0600
// is the protection. Every write goes to a new 0600 file in the same folder
// that is renamed over the token. Times come from QKV1_GetTime.
#pragma once

#include <string>

// The token's fields. hasPassword is false for an empty or missing password.
struct SecurityToken {
  std::string protocol, host, port, user, lastUse, expiry, timeout, password;
  bool hasPassword = false;
};

enum : int {
  kTokenFields = 8,
  kKeySize = 32,
  kDefaultIdleMinutes = 15,
  kDefaultRequestSeconds = 300,
};

// 0 logged in; 1 bad option or no host; 2 refused or token not encrypted;
// 4 server unreachable; 8 token file not written or no profile folder.
int Login(int argc, char** argv);
// 0 logged out; 2 no, undecryptable or malformed token; 8 no profile folder
// or user name, or an empty token file.
int Logout();
// 0 with the token's fields (and the token's expiry slid); 2 no valid token
// (an invalid one is deleted); 8 an error. Tells the user-interface library
// the outcome.
int IsAuthorized(SecurityToken* token);
// Rewrites the token with a new expiry: 0 or 8.
int updateSecurityFile(const SecurityToken& token);
// Writes a new token: 0, 2 (encryption failed) or 8.
int storeSessionToken(const std::string& protocol, const std::string& host,
                      const std::string& user, const std::string& password, int port,
                      int idleMinutes);
// The login probe. Empty protocol or port: not given; both are set to what
// was used. 0, 2 (refused) or 4 (unreachable).
int authenticateUser(std::string* protocol, const std::string& host, std::string* port,
                     const std::string& user, const std::string& password);
// The port named on a failed probe's "Service Point:" page, or "".
std::string getPortFromZHX(const char* response);
// HUBCLI_TIMEOUT in minutes (1..1440) as seconds, else 300.
int getHubcliTimeoutVal();

// The token text and its parsing (runs of separators count as one).
std::string buildTokenText(const SecurityToken& token);
bool parseTokenText(const std::string& text, SecurityToken* token);
// The token file's path: 0, or 8 after the message (020E or 013E).
int securityFilePath(std::string* path);
// Encrypts, then writes a new 0600 file beside the token and renames it over
// the token: 0, 2 when the encryption fails, 8 when the file is not written.
int writeTokenFile(const std::string& path, const SecurityToken& token);
// The decrypted token text: 0; -1 no file, 1 empty file, 2 not decrypted.
int readTokenText(const std::string& path, std::string* text);
// The 32-byte key.
std::string getKeyValue();
// "&", "<" and ">" as entities.
std::string xmlEscape(const std::string& text);
