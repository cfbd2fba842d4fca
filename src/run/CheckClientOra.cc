// The Oracle client library, loaded at run time: found and complete, or
// where the loader looked for it.
#include <cstdint>
#include <string>

#include "base/Platform.h"
#include "db/ora/OciLibrary.h"
#include "run/InstallCheck.h"

bool CheckDatabaseClient(CheckLines& lines) {
  int32_t status = 0;
  OciNotLoaded unloaded;
  if (LoadOciLibrary(status, &unloaded) == nullptr) {
    lines.Say(Verdict::kFault, "Oracle-Client",
              "\"" + unloaded.library + "\" nicht ladbar (" + unloaded.why + ", Status " +
                  std::to_string(status) + ")",
              std::string("64-Bit Oracle Instant Client installieren und sein Verzeichnis in ") +
                  platform::kLibrarySearchPath + " aufnehmen oder " + kOciLibEnvVar +
                  " auf den vollen Pfad der Bibliothek setzen (docs/oracle.md)");
    return false;
  }
  lines.Say(Verdict::kOk, "Oracle-Client", "\"" + unloaded.library + "\" geladen");
  return true;
}
