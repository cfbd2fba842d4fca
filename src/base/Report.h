// What the program says about an event, said once: its protocol entry and its
// console text side by side, and one reporter that writes them.
//
// The protocol text is Windows-1252 (Ü as 0xDC); WriteProtocol adds the line
// end. The console text spells umlauts out ("Ue") and is printed exactly as it
// stands, line feeds included. Both are printf formats over the same values;
// a text that needs fewer of them leaves the rest unused.
#pragma once

#include <array>
#include <cstdio>

#include "base/ProtocolLog.h"

struct Message {
  const char* protocol;  // nullptr: the event leaves no protocol entry
  const char* console;   // nullptr: nothing on the console
};

// The same event without its console text, for a program that reports it to
// the protocol alone.
constexpr Message ProtocolOnly(const Message& message) { return {message.protocol, nullptr}; }

// Writes an event where this program reports: the protocol log, the console,
// or both.
struct Reporter {
  bool protocol = true;
  bool console = false;

  template <typename... Args>
  void operator()(const Message& message, Args... args) const {
    if (protocol && message.protocol != nullptr)
      WriteProtocol(ProtocolLogPath(), Format(message.protocol, args...).data());
    if (console && message.console != nullptr)
      std::fputs(Format(message.console, args...).data(), stdout);
  }

 private:
  // Every event's values are bounded (numbers, a date, a booking ID, a path
  // cut to fit): an entry that would not fit is cut, never overrun.
  using Text = std::array<char, 512>;
  template <typename... Args>
  static Text Format(const char* format, Args... args) {
    Text text{};
    if constexpr (sizeof...(Args) == 0) {
      std::snprintf(text.data(), text.size(), "%s", format);
    } else {
      std::snprintf(text.data(), text.size(), format, args...);
    }
    return text;
  }
};
