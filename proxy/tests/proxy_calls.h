// A script of proxy-interface calls, run from an agent's process (the recording agent) the way
// agents call the proxy: one call per line, fields separated by TABs.
//
//   register  NODE AFFINITY PORT VERSION LEVEL
//   subnode   PARENT FLAG LENGTH HEXBYTES     (the list's bytes as sent)
//   lookup    CURSOR WANTED
//   stopped   WORD0 WORD1 REASON
//   sample    WORD0 WORD1 ROWSIZE ROWCOUNT CHUNKS
//   registerex NODE PORT SITUATIONS           (operation 5)
//   registerexv1 NODE PORT SITUATIONS         (operation 8)
//   requestlist OP NODE                       (operation 6 or 7)
//
// Each call writes one line to `out`: the keyword, then " fault=0x..."
// (the status the call raised, 0 when a reply came) and " result=0x..."
// and the call's other answers as key=value fields. Numbers may be decimal
// or 0x hex. Returns 0, or 2 for a line it cannot read.
#pragma once

#include <cstdio>
#include <string>

int RunProxyCalls(const std::string& address, FILE* script, FILE* out);
