/*
 * Both streams share one writer that sends the bytes, then a newline, then a flush, so neither
 * stream's buffer holds a line back.
 */
#include "Console.h"

#include <cstdio>

namespace cmdrun {

namespace {

void writeLine(FILE* stream, const std::string& line) {
  fwrite(line.data(), 1, line.size(), stream);
  fputc('\n', stream);
  fflush(stream);
}

}  // namespace

void Console::out(const std::string& line) { writeLine(stdout, line); }

void Console::err(const std::string& line) { writeLine(stderr, line); }

}  // namespace cmdrun
