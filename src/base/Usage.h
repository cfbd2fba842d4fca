// The usage text of a command: its header, the command line, and one line
// per argument, each block followed by an empty line.
#pragma once

#include <cstdio>
#include <initializer_list>

inline void PrintUsage(const char* command, std::initializer_list<const char*> arguments) {
  std::fputs("Befehlsformat: \n", stdout);
  std::fputs(command, stdout);
  std::fputs("\n", stdout);
  for (const char* argument : arguments) std::fputs(argument, stdout);
  std::fputs("\n", stdout);
}
