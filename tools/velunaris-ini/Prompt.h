// Asking the operator for a secret: on the terminal without echo, or one line
// of standard input when a script or a pipe hands the value over.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Writes prompt to the controlling terminal and reads one line with echo off;
// the line end is not part of the answer. False, with error set, when there
// is no terminal, the input ends or the answer is longer than max_length.
bool ReadHidden(const char* prompt, std::size_t max_length, std::string& answer,
                std::string& error);

// Whether standard input is a terminal that ReadHidden can ask.
bool InputIsTerminal();

// Reads the first line of in: up to its line feed, which is dropped with a
// carriage return before it; the end of input ends a last line without one.
// Nothing after the first line is read. False, with error set, when in holds
// no byte at all, cannot be read, or the line is longer than max_length.
bool ReadValueLine(std::FILE* in, std::size_t max_length, std::string& answer, std::string& error);
