// Help of the hub client: XML files per locale under YCZFILEPATH.
#pragma once

class YSZ_DOMNode;

// Prints the summary (count 1, or "help"/"?" without a second argument) or
// the help of the second argument's subcommand: 1 printed, 8 empty file,
// 9 no file found.
int helpFunc(int argc, char** argv);
// Prints the element's text and, for an element with children, theirs.
void printHelpNode(YSZ_DOMNode* element);
