// Settings files written in the test's own process with the program's
// cipher, for the tests of the login that run no tool: values stored as the
// operator's tool stores them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A value as the settings file stores it: upper-case hexadecimal ciphertext.
std::string Encrypted(std::string_view plain);

// Writes the settings file at path anew with a LOGIN, a PASS and, unless
// net8 is nothing, a NET8 record.
void WriteSettingsFile(const std::string& path, const std::string& login,
                       const std::string& password, const std::optional<std::string>& net8);
