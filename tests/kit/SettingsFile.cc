/*
 * Encrypts each value with the program's cipher and key and writes the settings file as a header
 * line and a numbered record per value.
 */
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "settings/Cipher.h"

std::string Encrypted(std::string_view plain) {
  // One byte more than the ciphertext holds the terminator that out.data() stops at.
  std::vector<char> out(EncryptedLength(plain.size()) + 1);
  EXPECT_EQ(EncryptValue(plain, out, kCipherKeyText), 1);
  return out.data();
}

void WriteSettingsFile(const std::string& path, const std::string& login,
                       const std::string& password, const std::optional<std::string>& net8) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "x;DB;Anmeldung\n1;LOGIN;" << Encrypted(login) << "\n";
  out << "x;DB;Kennwort\n2;PASS;" << Encrypted(password) << "\n";
  if (net8) out << "x;DB;Dienst\n3;NET8;" << Encrypted(*net8) << "\n";
}
