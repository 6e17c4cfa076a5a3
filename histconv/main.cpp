// ygwrloff: converts a history file of fixed-length records to delimited text.
#include "HistoryConverter.h"

int main(int argc, char** argv) { return histconv::runConverter(argc, argv); }
