// TEMPORARY until the framework core is merged: the two framework text
// utilities the web service uses.
#pragma once

int OGX_CaseCompare(const char* a, const char* b);
char* OGX_CopyUnpad(char* target, const char* text, int length);
