// What the login says, each event once: the protocol entry and the console
// text. The login prints its console texts whether or not the run is
// verbose; the run driver writes the protocol entry of a failed connect.
#pragma once

#include "base/Report.h"

inline constexpr Message kSettingsFileMissing{"Velunaris.Ini-Datei nicht gefunden",
                                              "Velunaris.Ini-Datei nicht gefunden"};
inline constexpr Message kConnectFailed{"Datenbankverbindung fehlgeschlagen, Fehler: %d",
                                        "Datenbankverbindung fehlgeschlagen, Fehler: %d\n"};
