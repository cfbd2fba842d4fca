// Runs the built operator's tool against files in a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/Files.h"
#include "kit/SettingsFile.h"
#include "settings/IniFile.h"

namespace {

// What one run of the tool gave: code stays -1 when the temporary files or the shell could not be
// set up, or when the tool did not exit normally. out holds standard output and err holds standard
// error.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Wraps arg in single quotes for the shell that popen starts, so blanks, semicolons and double
// quotes pass unchanged. Each single quote becomes '\'' (close, escaped quote, reopen), so it's
// turns into 'it'\''s'.
std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the tool without a controlling terminal, so a prompt could never wait
// for input; standard input is the bytes of input (empty: /dev/null), from a
// file. Standard error is kept apart.
Result RunTool(const std::vector<std::string>& args, const std::string* input = nullptr) {
  Result result;
  // mkstemp replaces the XXXXXX in place, which is why the template is a writable array and not a
  // pointer to a literal.
  char errPath[] = "/tmp/morvask-tool-err-XXXXXX";
  const int errFd = mkstemp(errPath);
  if (errFd < 0) return result;
  // Only the name is needed from here on, because the shell redirects the tool's standard error
  // into it.
  close(errFd);
  char inPath[] = "/tmp/morvask-tool-in-XXXXXX";
  // Only a given input gets a file. With nullptr, inFd stays -1 and the tool reads /dev/null,
  // while an empty string still makes an empty file.
  const int inFd = input != nullptr ? mkstemp(inPath) : -1;
  if (inFd >= 0) {
    // A short write would hand the tool cut-off input, so both files are removed and code -1 is
    // returned instead.
    const bool written =
        write(inFd, input->data(), input->size()) == static_cast<ssize_t>(input->size());
    close(inFd);
    if (!written) {
      unlink(inPath);
      unlink(errPath);
      return result;
    }
  }
  // setsid runs the tool in a new session without a controlling terminal, and -w makes it wait and
  // pass on the tool's exit status.
  std::string command = "setsid -w " + Quote(VELUNARIS_INI_PATH);
  for (const std::string& arg : args) command += " " + Quote(arg);
  // Standard output stays on the pipe, while standard input and standard error go through files,
  // so the two output streams never mix.
  command += " <" + (inFd >= 0 ? Quote(inPath) : std::string("/dev/null")) + " 2>" + Quote(errPath);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    std::array<char, 4096> buffer;
    std::size_t got;
    // Reads to end of file in blocks; appending with the count keeps NUL and every other byte as
    // it came.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
      result.out.append(buffer.data(), got);
    // pclose yields the wait status of the shell, which with setsid -w is the tool's; a run ended
    // by a signal gives -1.
    const int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose, when the tool has finished writing the file.
    std::ifstream err(errPath, std::ios::binary);
    std::ostringstream text;
    text << err.rdbuf();
    result.err = text.str();
  }
  // Both files are removed on every path that got this far, including a failed popen, which leaves
  // code -1 and out and err empty.
  unlink(errPath);
  if (inFd >= 0) unlink(inPath);
  return result;
}

// Lets a case pass a literal as input, while the pointer overload keeps nullptr for no input at
// all.
Result RunTool(const std::vector<std::string>& args, const std::string& input) {
  return RunTool(args, &input);
}

// Each test gets its own TempDir, and path_ names Velunaris.ini inside it. dir_ is declared first,
// so it exists when path_ is initialized from it.
class ToolTest : public ::testing::Test {
 protected:
  // Some cases look the value up as the batch does, in this process.
  void SetUp() override { SetSettingsEnv(&platform::DefaultEnv()); }
  // Replaces the whole file, then sets the mode explicitly so the umask cannot change it. The
  // stream temporary is closed at the end of its statement, before chmod runs.
  void Write(const std::string& content, mode_t mode = 0600) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    chmod(path_.c_str(), mode);
  }
  std::string Read() const { return ReadFile(path_); }
  // Keeps the permission bits together with setuid, setgid and sticky; if stat fails, the zeroed
  // info gives 0.
  mode_t Mode() const {
    struct stat info {};
    stat(path_.c_str(), &info);
    return info.st_mode & 07777;
  }

  TempDir dir_;
  std::string path_ = dir_.File("Velunaris.ini");
};

TEST_F(ToolTest, SetGetAndCheckTheBatchKeys) {
  const std::string login = "zeit_user";
  // The password holds the separator ;, a blank, both kinds of quote and a single 0xF6 byte, so
  // both the shell quoting and the record format are exercised.
  const std::string pass = "p;a s\"s'w\xF6rt";
  const std::string net8 = "dbhost:5432/zeiterfassung";
  ASSERT_EQ(RunTool({"set", path_, "LOGIN", login}).code, 0);
  ASSERT_EQ(RunTool({"set", path_, "PASS", pass}).code, 0);
  ASSERT_EQ(RunTool({"set", path_, "NET8", net8}).code, 0);
  // The file did not exist before the first set, so this is the mode the tool gives a file it
  // creates.
  EXPECT_EQ(Mode(), 0600u);

  EXPECT_EQ(RunTool({"get", path_, "LOGIN"}).out, login + "\n");
  EXPECT_EQ(RunTool({"get", path_, "PASS"}).out, pass + "\n");
  EXPECT_EQ(RunTool({"get", path_, "NET8"}).out, net8 + "\n");
  // Exit 0 once all three keys are present and sound.
  const Result check = RunTool({"check", path_});
  EXPECT_EQ(check.code, 0) << check.out;

  // The batch's own lookup reads the same values.
  GetIniValue("", "LOGIN", 0, path_.c_str());
  // The lookup leaves its answer in iniEntry, so each value is compared right after its own call.
  EXPECT_EQ(std::string(iniEntry.value.data()), login);
  GetIniValue("", "PASS", 0, path_.c_str());
  EXPECT_EQ(std::string(iniEntry.value.data()), pass);
  GetIniValue("", "NET8", 0, path_.c_str());
  EXPECT_EQ(std::string(iniEntry.value.data()), net8);
  // Its records answer no other key's request.
  GetIniValue("", "OTHER", 0, path_.c_str());
  // Neither the value nor the key field is filled for a key the file does not have.
  EXPECT_STREQ(iniEntry.value.data(), "");
  EXPECT_STREQ(iniEntry.key.data(), "");

  // Replacing keeps the file's size in records.
  ASSERT_EQ(RunTool({"set", path_, "PASS", "neu"}).code, 0);
  EXPECT_EQ(RunTool({"get", path_, "PASS"}).out, "neu\n");
  // The neighbour LOGIN keeps its value after PASS is replaced.
  EXPECT_EQ(RunTool({"get", path_, "LOGIN"}).out, login + "\n");
}

TEST_F(ToolTest, SetKeepsEveryOtherLineAndTheFileMode) {
  // A header line with another section and a record of another key, both ending in CR LF, come
  // before the pair that gets replaced.
  const std::string before = "Kopf;Allgemein;frei\r\n5;ANDERES;" + Encrypted("x") + "\r\n";
  const std::string after =
      "x;DB;Rest\r\n7;NET8;" + Encrypted("svc") + "\r\nx;DB;ohne Zeilenende\r\n8;Z;1";
  // Mode 0640 is set so the check below shows the tool keeps a mode it did not choose.
  Write(before + "x;DB;alt\r\n1;LOGIN;" + Encrypted("alt") + "\r\n" + after, 0640);

  ASSERT_EQ(RunTool({"set", path_, "LOGIN", "neu"}).code, 0);
  // Only the pair for LOGIN changes: its section line x;DB;alt becomes ;DB; and the record carries
  // the new text. Every other byte stays as it was, CR LF included.
  EXPECT_EQ(Read(), before + ";DB;\r\n1;LOGIN;" + Encrypted("neu") + "\r\n" + after);
  EXPECT_EQ(Mode(), 0640u);

  // Added at the end: the last line gets its line end first.
  ASSERT_EQ(RunTool({"set", path_, "PASS", "pw"}).code, 0);
  // PASS gets number 2 in its record and its pair uses CR LF; the last line gains its line end
  // before the pair.
  EXPECT_EQ(Read(), before + ";DB;\r\n1;LOGIN;" + Encrypted("neu") + "\r\n" + after +
                        "\r\n;DB;\r\n2;PASS;" + Encrypted("pw") + "\r\n");
}

TEST_F(ToolTest, CheckFindsShadowsBadTextAndLongServiceNames) {
  // Three sound pairs, each a section line and a record, with LF line ends; check accepts them
  // with exit 0.
  const std::string sound = "x;DB;c\n1;LOGIN;" + Encrypted("u") + "\nx;DB;c\n2;PASS;" +
                            Encrypted("p") + "\nx;DB;c\n3;NET8;" + Encrypted("svc") + "\n";
  Write(sound);
  ASSERT_EQ(RunTool({"check", path_}).code, 0);

  struct Case {
    const char* name;
    std::string content;
  };
  // Each case puts one fault in front of, or in place of, the sound pairs: a record under an empty
  // section, a record numbered 0, the lower-case spelling of an encrypted text, one character
  // after the encrypted text, NET8 missing, or a 41-byte service name.
  const Case faulty[] = {
      {"empty section shadows", "x;;c\n9;OTHER;" + Encrypted("o") + "\n" + sound},
      {"number 0 shadows", "x;DB;c\n0;OTHER;" + Encrypted("o") + "\n" + sound},
      {"lower-case text", "x;DB;c\n1;LOGIN;" + std::string("fbad790448396eae") + "\n" + sound},
      {"incomplete block", "x;DB;c\n1;LOGIN;" + Encrypted("u") + "0\n" + sound},
      {"missing key",
       "x;DB;c\n1;LOGIN;" + Encrypted("u") + "\nx;DB;c\n2;PASS;" + Encrypted("p") + "\n"},
      {"service name over 40", "x;DB;c\n3;NET8;" + Encrypted(std::string(41, 's')) + "\n" + sound},
  };
  for (const Case& c : faulty) {
    SCOPED_TRACE(c.name);
    Write(c.content);
    const Result check = RunTool({"check", path_});
    EXPECT_EQ(check.code, 1) << check.out;
    // The report names the fault on standard output with FEHLER.
    EXPECT_NE(check.out.find("FEHLER"), std::string::npos) << check.out;
  }
}

// The values are only obfuscated: check names a file that group or others
// can read, on standard error, and its result stays what the records make it.
TEST_F(ToolTest, CheckWarnsWhenGroupOrOthersCanReadTheFile) {
  const std::string sound = "x;DB;c\n1;LOGIN;" + Encrypted("u") + "\nx;DB;c\n2;PASS;" +
                            Encrypted("p") + "\nx;DB;c\n3;NET8;" + Encrypted("svc") + "\n";
  const std::string faulty = "x;DB;c\n1;LOGIN;" + Encrypted("u") + "\n";
  struct Case {
    mode_t mode;
    bool warns;
    const char* who;
  };
  // A warning is expected exactly when the group (0040) or others (0004) may read the file.
  // Write-only bits as in 0620 and 0602, and owner-only modes, stay silent; who names the readers.
  const Case cases[] = {
      {0644, true, "Gruppe und andere"},
      {0640, true, "die Gruppe"},
      {0604, true, "andere"},
      {0660, true, "die Gruppe"},
      {0600, false, ""},
      {0400, false, ""},
      {0620, false, ""},
      {0602, false, ""},
  };
  // A file check accepts and one it rejects (PASS and NET8 missing) each get their 0600 report as
  // the reference.
  for (const auto& [content, code] : {std::pair{sound, 0}, std::pair{faulty, 1}}) {
    Write(content, 0600);
    const std::string report = RunTool({"check", path_}).out;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode << ", exit " << code);
      Write(content, c.mode);
      const Result check = RunTool({"check", path_});
      EXPECT_EQ(check.code, code);
      // The mode only adds the warning on standard error; output and code stay those of the 0600
      // run.
      EXPECT_EQ(check.out, report) << "the report on standard output stays the same";
      char modeText[8];
      // Four octal digits as in the warning, so 0640 prints 0640 and 0400 prints 0400.
      std::snprintf(modeText, sizeof modeText, "%04o", static_cast<unsigned>(c.mode));
      if (c.warns) {
        EXPECT_NE(check.err.find("Warnung"), std::string::npos) << check.err;
        EXPECT_NE(check.err.find(std::string("fuer ") + c.who + " lesbar (Modus " + modeText + ")"),
                  std::string::npos)
            << check.err;
        EXPECT_NE(check.err.find("chmod 600"), std::string::npos) << check.err;
      } else {
        EXPECT_EQ(check.err, "");
      }
    }
  }
}

TEST_F(ToolTest, HelpSaysTheValuesAreObfuscatedNotProtected) {
  // Help exits 0 and prints on standard output.
  const Result help = RunTool({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("verschleiert"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("nicht durch ihn geschuetzt"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("0600"), std::string::npos) << help.out;
  // The usage text after a wrong call says the same, on standard error.
  const Result wrong = RunTool({"frobnicate"});
  // An unknown command exits 2 and prints the usage on standard error.
  EXPECT_EQ(wrong.code, 2);
  EXPECT_NE(wrong.err.find("verschleiert"), std::string::npos) << wrong.err;
}

TEST_F(ToolTest, BadInputIsRefusedAndLeavesTheFileAlone) {
  // Exit codes seen here: 2 for a wrong call or a refused value, 3 for a missing or unusable file,
  // and 1 for a key that was not found.
  EXPECT_EQ(RunTool({}).code, 2);
  EXPECT_EQ(RunTool({"encrypt"}).code, 2);
  EXPECT_EQ(RunTool({"frobnicate", path_}).code, 2);
  // 97 bytes is one more than the longest value set accepts below.
  EXPECT_EQ(RunTool({"encrypt", std::string(97, 'v')}).code, 2);
  EXPECT_EQ(RunTool({"check", path_}).code, 3) << "missing file";
  EXPECT_EQ(RunTool({"get", path_, "LOGIN"}).code, 3) << "missing file";
  const Result noInput = RunTool({"set", path_, "LOGIN"});
  EXPECT_EQ(noInput.code, 2) << "no value, no terminal and nothing on standard input";
  EXPECT_NE(noInput.err.find("Keine Eingabe auf der Standardeingabe"), std::string::npos)
      << noInput.err;
  // The refused set on a missing file must not have created one.
  EXPECT_NE(access(path_.c_str(), F_OK), 0) << "nothing created";

  // The last line is a section line with no record after it.
  const std::string content = "x;DB;c\n1;LOGIN;" + Encrypted("u") + "\nx;DB;orphan\n";
  Write(content);
  // Each of these calls is refused with 2 and leaves the file unchanged: a 41-byte NET8 value, a
  // key containing the separator ;, and an empty key.
  EXPECT_EQ(RunTool({"set", path_, "NET8", std::string(41, 's')}).code, 2);
  EXPECT_EQ(RunTool({"set", path_, "A;B", "v"}).code, 2);
  EXPECT_EQ(RunTool({"set", path_, "", "v"}).code, 2);
  EXPECT_EQ(RunTool({"set", path_, "PASS", "p"}).code, 3)
      << "appending would pair with the orphan line";
  EXPECT_EQ(Read(), content);
  // PASS was never written, so get answers 1.
  EXPECT_EQ(RunTool({"get", path_, "PASS"}).code, 1);

  // Replacing is still possible: pairing does not change.
  ASSERT_EQ(RunTool({"set", path_, "LOGIN", "v"}).code, 0);
  // The replaced pair gets the ;DB; section line, and the orphan line is kept as it was.
  EXPECT_EQ(Read(), ";DB;\n1;LOGIN;" + Encrypted("v") + "\nx;DB;orphan\n");
}

// Without a terminal, set takes the value from the first line of standard
// input, implicitly or with --stdin, and never from anything after it.
TEST_F(ToolTest, SetReadsTheValueFromStandardInput) {
  // 96 bytes is the longest value accepted; one byte more is refused below.
  const std::string longest(96, 'v');
  struct Case {
    const char* name;
    std::string input;
    std::string value;
  };
  const Case taken[] = {
      {"line feed dropped", "geheim\n", "geheim"},
      {"last line without line feed", "geheim", "geheim"},
      {"CR LF dropped", "geheim\r\n", "geheim"},
      {"only the first line", "erste\nzweite\n", "erste"},
      {"blanks, quotes and a Latin-1 byte kept", " p;a s\"s'w\xF6rt \n", " p;a s\"s'w\xF6rt "},
      {"longest value with CR LF", longest + "\r\n", longest},
      {"a CR inside the value stays", "a\rb\n", "a\rb"},
  };
  for (const Case& c : taken) {
    // Every case runs once with the implicit read and once with --stdin, each time on a freshly
    // written file.
    for (const bool option : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (option ? ", --stdin" : ", implicit"));
      Write("x;DB;c\n1;LOGIN;" + Encrypted("u") + "\n");
      const Result set = option ? RunTool({"set", "--stdin", path_, "PASS"}, c.input)
                                : RunTool({"set", path_, "PASS"}, c.input);
      EXPECT_EQ(set.code, 0) << set.err;
      // Standard input is not a terminal, so nothing about a terminal appears on standard error.
      EXPECT_EQ(set.err.find("Terminal"), std::string::npos) << set.err;
      EXPECT_EQ(RunTool({"get", path_, "PASS"}).out, c.value + "\n");
      // Setting PASS leaves LOGIN as it was.
      EXPECT_EQ(RunTool({"get", path_, "LOGIN"}).out, "u\n");
    }
  }

  struct Refused {
    const char* name;
    std::string input;
    const char* error;
  };
  // An empty input file, 97 bytes before a line feed, 98 bytes without one, and a NUL inside the
  // line are each refused with 2.
  const Refused refused[] = {
      {"no byte at all", "", "Keine Eingabe auf der Standardeingabe"},
      {"one byte too long", longest + "v\n", "Eingabe zu lang"},
      {"too long, no line end", longest + "vv", "Eingabe zu lang"},
      {"a NUL byte", std::string("a\0b\n", 4), "NUL"},
  };
  const std::string content = "x;DB;c\n1;LOGIN;" + Encrypted("u") + "\n";
  for (const Refused& r : refused) {
    for (const bool option : {false, true}) {
      SCOPED_TRACE(testing::Message() << r.name << (option ? ", --stdin" : ", implicit"));
      Write(content);
      const Result set = option ? RunTool({"set", "--stdin", path_, "PASS"}, r.input)
                                : RunTool({"set", path_, "PASS"}, r.input);
      EXPECT_EQ(set.code, 2);
      EXPECT_NE(set.err.find(r.error), std::string::npos) << set.err;
      // A refused value leaves the file byte for byte as it was written.
      EXPECT_EQ(Read(), content) << "the file stays as it was";
    }
  }

  // The service name's limit counts bytes: 20 two-byte characters fit, 21 do not.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "\xC3\xA4";
  EXPECT_EQ(RunTool({"set", "--stdin", path_, "NET8"}, twenty + "\n").code, 0);
  // 21 times two bytes is 42, over the limit of 40.
  const Result tooLong = RunTool({"set", "--stdin", path_, "NET8"}, twenty + "\xC3\xA4\n");
  EXPECT_EQ(tooLong.code, 2);
  EXPECT_NE(tooLong.err.find("40 Bytes"), std::string::npos) << tooLong.err;
  // The refused call kept the earlier 40-byte value.
  EXPECT_EQ(RunTool({"get", path_, "NET8"}).out, twenty + "\n");

  // A value given as argument wins over standard input.
  EXPECT_EQ(RunTool({"set", path_, "PASS", "argument"}, std::string("eingabe\n")).code, 0);
  EXPECT_EQ(RunTool({"get", path_, "PASS"}).out, "argument\n");
  // --stdin takes no value argument.
  EXPECT_EQ(RunTool({"set", "--stdin", path_, "PASS", "x"}, std::string("y\n")).code, 2);
}

TEST_F(ToolTest, HelpNeverAdvisesThePasswordOnTheCommandLine) {
  const Result help = RunTool({"--help"});
  EXPECT_NE(help.out.find("set --stdin"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("gehoert nicht als WERT auf die Befehlszeile"), std::string::npos)
      << help.out;
  // The usage text after a set without a value must not suggest giving the value as an argument.
  const Result noInput = RunTool({"set", path_, "PASS"});
  EXPECT_EQ(noInput.err.find("als Argument"), std::string::npos) << noInput.err;
}

TEST_F(ToolTest, EncryptPrintsTextThatDecryptsToTheValue) {
  const Result result = RunTool({"encrypt", "KELDOMAR"});
  EXPECT_EQ(result.code, 0);
  // The tool prints the fixed encrypted text in upper case, followed by a line feed.
  EXPECT_EQ(result.out, "FBAD790448396EAE\n");
}

}  // namespace
