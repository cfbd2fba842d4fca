#include "Prompt.h"

#include "base/Platform.h"

bool ReadHidden(const char* prompt, std::size_t maxLength, std::string& answer, std::string& error) {
  return platform::ReadHiddenLine(prompt, maxLength, answer, error);
}
