// Name services of the hub client library: subnode names, the checksum text
// in table names, help texts, and starting a client process.
#pragma once

enum {
  YQZA_SUBNODE_NAME_MAX = 32,       // subnode names as the framework takes them
  YQZA_SUBNODE_UNTOUCHED_MAX = 70,  // the full form, before any cut
  YQZA_CHECKSUM_TEXT_MAX = 5,
};

// Builds the subnode name "source:APPLNAME" + suffix + RR into `name` (at
// least 33 bytes). `rr` is the two-digit release, always the last two
// characters; `suffix` (may be null) is the provider type's subnode suffix.
// When the full form is longer than 32 characters the source part is cut on
// the left. `untouched` (may be null; at least 71 bytes) receives the full
// form. `attrGroup` is accepted for the callers' form. 0 on success; 1 for a
// missing name or a release that is not two characters; 2 when the names
// leave no room for the source (the outputs are then empty).
int YQZA_SetSubnodeName(const char* applName, const char* attrGroup, const char* sourceName,
                        const char* rr, char* name, char* untouched, const char* suffix);

// The source part of a subnode name (the text before its first ":"), in a
// buffer of the calling thread that the next call replaces; null when the
// name has no ":" or nothing before it.
char* YQZA_GetSrcNameFromSubNodeName(const char* subnodeName);

// The application key (the 3 characters after the first ":") into `key` (at
// least 4 bytes). 0 on success; 1 without ":"; 2 when fewer than 3
// characters follow it.
int YQZA_GetApplKeyFromSubNodeName(const char* subnodeName, char* key);

// The checksum text of an attribute group's name used in table names: 5
// decimal digits of a CRC-16 of the name, the same in every run and build.
// The text is in a buffer of the calling thread that the next call replaces.
char* YQZA_ComputeChecksumOnAttrGroup(const char* attrGroup);

// Replaces each ",", ":" and ";" of a help text by a blank, in place: readers
// split definition texts at these characters.
void YQZA_validateHelpText(char* text);

// Starts a client process from a command line (program and arguments
// separated by blanks; double quotes group an argument with blanks). No
// shell is involved. The process id (above 0), or -1 on failure.
long YQZA_StartDPprocess(const char* command);
