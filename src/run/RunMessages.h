// What a run says about its own events, each once: its protocol entry
// (Windows-1252) and, with /D, its console text. The export file's events
// are in export/ExportMessages.h.
#pragma once

#include "base/Report.h"

inline constexpr Message kRunStarted{
    "\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Protokollierung gestartet:", nullptr};
inline constexpr Message kRunEnded{
    ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Programm beendet\n\n\n", nullptr};

// The login: its status (db/LoginMessages.h, not for a missing settings
// file), then the end.
inline constexpr Message kLoginFailed{"Verbinden mit Datenbank fehlgeschlagen", nullptr};

// The server's date and time; empty when the query failed.
inline constexpr Message kTransferStarted{
    "\xDC"
    "bergabe vom %s\n",
    "Uebergabe am %s gestartet\n\n"};

// A booking handed over whose values the fetch had to change (after its
// line): its BewIDN. A line feed, carriage return or NUL in a value became
// a blank; a character Windows-1252 lacks became 0xBF; a value longer than
// its field was cut to it. Then a booking whose BewDtm or BewUhr was no
// 14-digit date (not NULL either): its field 3 or 4 stands empty.
inline constexpr Message kBookingBytesBlanked{
    "Buchung %s: Zeilenumbruch oder NUL in einem Wert durch Leerzeichen ersetzt",
    "Buchung %s: Zeilenumbruch oder NUL in einem Wert durch Leerzeichen ersetzt\n"};
inline constexpr Message kBookingCharsReplaced{
    "Buchung %s: Zeichen au\xDF"
    "erhalb Windows-1252 ersetzt",
    "Buchung %s: Zeichen ausserhalb Windows-1252 ersetzt\n"};
inline constexpr Message kBookingValueCut{
    "Buchung %s: Wert l\xE4"
    "nger als sein Feld, gek\xFC"
    "rzt",
    "Buchung %s: Wert laenger als sein Feld, gekuerzt\n"};
inline constexpr Message kBookingDateUnreadable{
    "Buchung %s: Datum oder Uhrzeit nicht lesbar, Feld leer gelassen",
    "Buchung %s: Datum oder Uhrzeit nicht lesbar, Feld leer gelassen\n"};

// A booking's mark failed (also no row changed): status, then its BewIDN.
inline constexpr Message kMarkFailed{"Fehler 'SQL_MarkTranfer: %d, ID: %s",
                                     "\nFehler 'SQL_MarkTranfer: %d\n"};
// A booking whose mark was refused: its line was taken back out of the
// export file, or could not be (then the run does not commit).
inline constexpr Message kBookingNotHandedOver{
    "Buchung %s nicht \xFC"
    "bergeben, Zeile aus der Zieldatei entfernt",
    nullptr};
inline constexpr Message kBookingLineStuck{
    "Zeile der Buchung %s konnte nicht aus der Zieldatei entfernt werden, keine \xDC"
    "bernahme in die Datenbank",
    nullptr};
inline constexpr Message kReadFailed{"Fehler beim Lesen der Buchungen: %d", nullptr};
inline constexpr Message kHandedOverCount{
    "\nAnzahl \xFC"
    "bergebener Buchungen : %d",
    "\nAnzahl uebergebener Buchungen : %d"};
inline constexpr Message kPurgeFailed{
    "L\xF6"
    "schen alter Buchungen fehlgeschlagen, Fehler: %d",
    nullptr};
inline constexpr Message kCommitFailed{"Commit fehlgeschlagen, Fehler: %d", nullptr};
// The database could not be asked about the commit of a run that died
// during it: the status, before the run ends without a hand-over.
inline constexpr Message kWitnessAskFailed{
    "Ausgang des Commits eines abgebrochenen Laufs nicht abfragbar, Fehler: %d", nullptr};
// The account may never ask that question: what to grant (after the status).
// The dead run is then settled as unknown: its lines stay.
inline constexpr Message kWitnessAskNeedsGrant{
    "Abfrage dem Benutzer nicht m\xF6glich, n\xF6tig: %s", nullptr};

// The run's summary for monitoring (MORVASK_METRICS_FILE) could not be
// written: its path and the reason. The exit code stays the run's.
inline constexpr Message kSummaryNotWritten{"Laufzusammenfassung %s nicht geschrieben: %s",
                                            nullptr};
