/*
 * Loads the Oracle client library named by the environment variable or by the default name, and
 * resolves each entry point into an OciApi. Each successful load is kept in loaded by its name for
 * the rest of the process, and later calls return the same OciApi. A failure is either printed for
 * the operator or, when the caller passes an OciNotLoaded, written there instead. Nothing is
 * cached on failure, so the next call tries again.
 */
#include "db/ora/OciLibrary.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/Platform.h"
#include "db/SqlStatus.h"

namespace {

// The clients loaded so far, by the name they were loaded by.
std::map<std::string, OciApi> loaded;

using LibHandle = platform::Library;
constexpr const char* const& kSearchPathName = platform::kLibrarySearchPath;

LibHandle OpenLibrary(const std::string& name, std::string& why) {
  return platform::OpenLibrary(name.c_str(), why);
}
void* FindSymbol(LibHandle lib, const char* symbol) { return platform::LibrarySymbol(lib, symbol); }
void CloseLibrary(LibHandle lib) { platform::CloseLibrary(lib); }

std::string LibraryName() {
  // A variable that is set but empty counts as unset.
  const char* chosen = std::getenv(kOciLibEnvVar);
  return chosen != nullptr && chosen[0] != '\0' ? std::string(chosen) : std::string(kOciDefaultLib);
}

// Every slot is assigned, null for a missing symbol, and only the first missing name is kept.
// bit_cast turns the loader's object pointer into the function pointer type.
template <typename Fn>
void Resolve(LibHandle lib, const char* symbol, Fn*& slot, const char*& missing) {
  void* address = FindSymbol(lib, symbol);
  slot = std::bit_cast<Fn*>(address);
  if (address == nullptr && missing == nullptr) missing = symbol;
}

// Returns the first entry point the library lacks, or nullptr.
const char* ResolveAll(LibHandle lib, OciApi& api) {
  // Each symbol is resolved even after one is missing, so missing names the first absent one in
  // this order.
  const char* missing = nullptr;
  Resolve(lib, "OCIEnvNlsCreate", api.EnvNlsCreate, missing);
  Resolve(lib, "OCIHandleAlloc", api.HandleAlloc, missing);
  Resolve(lib, "OCIHandleFree", api.HandleFree, missing);
  Resolve(lib, "OCILogon", api.Logon, missing);
  Resolve(lib, "OCILogoff", api.Logoff, missing);
  Resolve(lib, "OCIStmtPrepare", api.StmtPrepare, missing);
  Resolve(lib, "OCIAttrSet", api.AttrSet, missing);
  Resolve(lib, "OCIAttrGet", api.AttrGet, missing);
  Resolve(lib, "OCIBindByPos", api.BindByPos, missing);
  Resolve(lib, "OCIDefineByPos", api.DefineByPos, missing);
  Resolve(lib, "OCIStmtExecute", api.StmtExecute, missing);
  Resolve(lib, "OCIStmtFetch2", api.StmtFetch2, missing);
  Resolve(lib, "OCIErrorGet", api.ErrorGet, missing);
  Resolve(lib, "OCITransCommit", api.TransCommit, missing);
  Resolve(lib, "OCITransRollback", api.TransRollback, missing);
  Resolve(lib, "OCIParamGet", api.ParamGet, missing);
  Resolve(lib, "OCIServerRelease", api.ServerRelease, missing);
  return missing;
}

// The operator reads this on the console of a failed login: which file was
// looked for and how to point at another one. It never names credentials.
void ReportNotLoaded(const std::string& name, const std::string& why) {
  std::printf("Oracle-Client nicht geladen: Bibliothek \"%s\" nicht ladbar (%s).\n", name.c_str(),
              why.c_str());
  std::printf(
      "Oracle Instant Client installieren und sein Verzeichnis in %s aufnehmen "
      "oder %s auf den vollen Pfad der Bibliothek setzen.\n",
      kSearchPathName, kOciLibEnvVar);
  // The report is flushed at once so that it reaches the console even if the process ends soon
  // after.
  std::fflush(stdout);
}

void ReportIncomplete(const std::string& name, const char* symbol) {
  std::printf("Oracle-Client unvollstaendig: \"%s\" enthaelt %s nicht.\n", name.c_str(), symbol);
  std::printf("%s auf den vollen Pfad der Oracle-Clientbibliothek (%s) setzen.\n", kOciLibEnvVar,
              kOciDefaultLib);
  std::fflush(stdout);
}

}  // namespace

const OciApi* LoadOciLibrary(int32_t& status, OciNotLoaded* unloaded) {
  status = 0;
  const std::string name = LibraryName();
  // Set before every return, so a cached hit also leaves why empty.
  if (unloaded != nullptr) *unloaded = OciNotLoaded{name, {}};
  // The cache is keyed by name: if the variable changes between calls, another library is loaded
  // and the earlier one stays. Returned pointers stay valid because map nodes never move on
  // insert.
  if (auto found = loaded.find(name); found != loaded.end()) return &found->second;

  std::string why;
  LibHandle lib = OpenLibrary(name, why);
  // With unloaded given, nothing is printed and the caller reports.
  if (lib == nullptr) {
    if (unloaded != nullptr) {
      unloaded->library = name;
      unloaded->why = why;
    } else {
      ReportNotLoaded(name, why);
    }
    status = kOraErrClientNotLoaded;
    return nullptr;
  }
  OciApi api{};
  if (const char* missing = ResolveAll(lib, api); missing != nullptr) {
    if (unloaded != nullptr) {
      unloaded->library = name;
      unloaded->why = std::string("ohne ") + missing;
    } else {
      ReportIncomplete(name, missing);
    }
    // The incomplete library is closed and not cached, so a later call loads it afresh.
    CloseLibrary(lib);
    status = kOraErrClientIncomplete;
    return nullptr;
  }
  // The client is never unloaded: it starts threads of its own, and its
  // handles live until the process ends.
  return &loaded.emplace(name, api).first->second;
}
