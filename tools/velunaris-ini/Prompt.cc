#include "Prompt.h"

#include "base/Platform.h"

bool ReadHidden(const char* prompt, std::size_t max_length, std::string& answer,
                std::string& error) {
  return platform::ReadHiddenLine(prompt, max_length, answer, error);
}

bool InputIsTerminal() { return platform::StandardInputIsTerminal(); }

bool ReadValueLine(std::FILE* in, std::size_t max_length, std::string& answer, std::string& error) {
  // Unbuffered, so that no copy of the secret stays in the stream's buffer
  // and nothing past the first line is taken from a pipe.
  std::setvbuf(in, nullptr, _IONBF, 0);
  answer.clear();
  answer.reserve(max_length + 2);  // no reallocation leaves a copy behind
  bool any = false;
  bool ok = true;
  for (;;) {
    const int c = std::getc(in);
    if (c == EOF) {
      if (std::ferror(in)) {
        ok = false;
        error = "Die Standardeingabe laesst sich nicht lesen";
      } else if (!any) {
        ok = false;
        error = "Keine Eingabe auf der Standardeingabe";
      }
      break;
    }
    any = true;
    if (c == '\n') break;
    // One more byte than allowed may still be the carriage return of a CR LF.
    if (answer.size() > max_length) {
      ok = false;
      error = "Eingabe zu lang: hoechstens " + std::to_string(max_length) + " Bytes";
      break;
    }
    answer.push_back(static_cast<char>(c));
  }
  if (ok && !answer.empty() && answer.back() == '\r') answer.pop_back();
  if (ok && answer.size() > max_length) {
    ok = false;
    error = "Eingabe zu lang: hoechstens " + std::to_string(max_length) + " Bytes";
  }
  if (!ok) platform::WipeSecret(answer.data(), answer.size());
  return ok;
}
