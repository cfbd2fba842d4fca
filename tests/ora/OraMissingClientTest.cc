// The backend on a machine without the Oracle client: the login fails with
// the backend's own status and the console says what was looked for.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "FakeOciFixture.h"
#include "db/SqlStatus.h"

namespace {

// Each case on a backend object of its own.
class OraMissingClient : public ::testing::Test {
  TestSqlSession sql_{MakeOraBackend(OraAtEnd::kLogOff)};
};

// Returns everything the backend printed during the login attempt, and sets status to the result
// of ConnectAs.
std::string ConnectCapturingConsole(int32_t& status) {
  ::testing::internal::CaptureStdout();
  status = ConnectAs("scott/tiger@ORCL");
  return ::testing::internal::GetCapturedStdout();
}

// The failure message must not echo any part of the connect string: not the user, the password or
// the net service name.
void ExpectNoCredentials(const std::string& console) {
  EXPECT_EQ(console.find("scott"), std::string::npos) << console;
  EXPECT_EQ(console.find("tiger"), std::string::npos) << console;
  EXPECT_EQ(console.find("ORCL"), std::string::npos) << console;
}

TEST_F(OraMissingClient, NamedFileThatIsNotThere) {
  // The final 1 overwrites any value the machine already has, so the test does not depend on the
  // environment.
  setenv("MORVASK_OCI_LIB", "/nonexistent/instantclient/libclntsh.so.19.1", 1);
  int32_t status = 0;
  const std::string console = ConnectCapturingConsole(status);
  EXPECT_EQ(status, kOraErrClientNotLoaded);
  EXPECT_NE(console.find("/nonexistent/instantclient/libclntsh.so.19.1"), std::string::npos)
      << console;
  EXPECT_NE(console.find("MORVASK_OCI_LIB"), std::string::npos) << console;
  ExpectNoCredentials(console);
  // The failed login also leaves its status in sqlca.sqlcode. A later commit is then refused as
  // not connected.
  EXPECT_EQ(sqlca.sqlcode, kOraErrClientNotLoaded);
  EXPECT_EQ(RunSql(SqlKind::kCommit), kSqlErrNotConnected);
}

TEST_F(OraMissingClient, DefaultNameThroughTheLoaderSearchPath) {
  // With the variable removed, the backend falls back to its default library name, which the
  // dynamic loader resolves.
  unsetenv("MORVASK_OCI_LIB");
  // If the loader can already find the default name, the failure this test needs cannot happen, so
  // the handle is closed and the test skipped.
  if (void* lib = dlopen("libclntsh.so", RTLD_LAZY | RTLD_LOCAL)) {
    dlclose(lib);
    GTEST_SKIP() << "an Oracle client is installed on this machine";
  }
  int32_t status = 0;
  const std::string console = ConnectCapturingConsole(status);
  EXPECT_EQ(status, kOraErrClientNotLoaded);
  EXPECT_NE(console.find("\"libclntsh.so\""), std::string::npos) << console;
  EXPECT_NE(console.find("LD_LIBRARY_PATH"), std::string::npos) << console;
  EXPECT_NE(console.find("MORVASK_OCI_LIB"), std::string::npos) << console;
  ExpectNoCredentials(console);
}

TEST_F(OraMissingClient, LibraryWithoutTheEntryPoints) {
  // This path names a library that loads but lacks the client entry points, which gives the
  // incomplete-client status rather than the not-loaded one.
  setenv("MORVASK_OCI_LIB", MORVASK_NOT_OCI_PATH, 1);
  int32_t status = 0;
  const std::string console = ConnectCapturingConsole(status);
  EXPECT_EQ(status, kOraErrClientIncomplete);
  EXPECT_NE(console.find(MORVASK_NOT_OCI_PATH), std::string::npos) << console;
  EXPECT_NE(console.find("OCIEnvNlsCreate"), std::string::npos) << console;
  ExpectNoCredentials(console);
}

}  // namespace
