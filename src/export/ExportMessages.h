// What the run and morvask-take say about the export file, each event once:
// its protocol entry (Windows-1252) and its console text. The run writes the
// protocol and, with /D, the console; morvask-take prints the console text.
#pragma once

#include "base/Report.h"

// The export file cannot be created or opened for appending.
inline constexpr Message kExportFileUnusable{"Zieldatei auf Server kann nicht erzeugt werden\n",
                                             "Zieldatei auf Server kann nicht erzeugt werden\n"};
// With the first line: the line feed that ends a foreign last line could not
// be written, or the file could not be flushed after it; before the first
// booking: the file could not be examined.
inline constexpr Message kLineFeedFailed{
    "Zeilenende nach der letzten Zeile der Zieldatei konnte nicht geschrieben werden",
    "Zeilenende nach der letzten Zeile der Zieldatei konnte nicht geschrieben werden\n"};
inline constexpr Message kNotDurableBeforeFirstLine{
    "Zieldatei konnte vor der \xDC"
    "bergabe nicht gesichert werden",
    "Zieldatei konnte vor der Uebergabe nicht gesichert werden\n"};
// Follows every reason why a run ends with 90: the export file's path.
inline constexpr Message kExportFilePath{"Zieldatei: %s", "Zieldatei: %s\n"};
// After the hand-over, once, when lines could not be written: why the first
// one failed (the system's text, e.g. a full disk), and the file.
inline constexpr Message kLinesNotWritten{
    "Zeilen konnten nicht in die Zieldatei geschrieben werden: %s (%s)",
    "Zeilen konnten nicht in die Zieldatei geschrieben werden: %s (%s)\n"};
// Another run holds the export file's lock.
inline constexpr Message kExportFileHeld{
    "\xDC"
    "bergabe l\xE4"
    "uft bereits",
    "Uebergabe laeuft bereits\n"};
// Opened for appending only: no record, no check of the last line.
inline constexpr Message kExportFileNotReadable{
    "Zieldatei nicht lesbar, letzte Zeile nicht gepr\xFC"
    "ft",
    nullptr};
// The file system keeps no run record on the file, or the file refuses one
// (append-only). Said on the console in every case: the operator must know
// that exactly once does not hold here.
inline constexpr Message kNoRunRecord{
    "Kein Laufvermerk an der Zieldatei m\xF6glich, Zeilen eines abgebrochenen "
    "Laufs werden nicht zur\xFC"
    "ckgenommen",
    "Kein Laufvermerk an der Zieldatei moeglich, Zeilen eines abgebrochenen "
    "Laufs werden nicht zurueckgenommen\n"};
// morvask-take found the lines of a run that died during its commit.
inline constexpr Message kOutcomeOpenNotTaken{
    nullptr,
    "Commit eines abgebrochenen Laufs ungewiss, Zieldatei nicht genommen; der naechste Lauf "
    "klaert ihn (%lld Bytes)\n"};
// A last line without its line feed was ended with the run's first line;
// said before that booking's entries.
inline constexpr Message kLineFeedAdded{
    "Letzte Zeile der Zieldatei ohne Zeilenende, Zeilenende angef\xFC"
    "gt",
    nullptr};

// The repair of what a run that died left, with the bytes cut or kept.
inline constexpr Message kDeadRunCut{
    "Zeilen eines abgebrochenen Laufs ohne Commit aus der Zieldatei entfernt (%lld Bytes)",
    "Zeilen eines abgebrochenen Laufs ohne Commit aus der Zieldatei entfernt (%lld Bytes)\n"};
inline constexpr Message kDeadRunKept{
    "Commit eines abgebrochenen Laufs ungewiss, seine Zeilen bleiben in der Zieldatei "
    "(%lld Bytes)",
    "Commit eines abgebrochenen Laufs ungewiss, seine Zeilen bleiben in der Zieldatei "
    "(%lld Bytes)\n"};
// A run died during its commit, and the database said what became of it.
inline constexpr Message kDeadRunCommitted{
    "Commit eines abgebrochenen Laufs in der Datenbank best\xE4tigt, seine Zeilen bleiben in "
    "der Zieldatei (%lld Bytes)",
    "Commit eines abgebrochenen Laufs in der Datenbank bestaetigt, seine Zeilen bleiben in der "
    "Zieldatei (%lld Bytes)\n"};
inline constexpr Message kDeadRunNotCommitted{
    "Commit eines abgebrochenen Laufs nicht erfolgt, seine Zeilen aus der Zieldatei entfernt "
    "(%lld Bytes)",
    "Commit eines abgebrochenen Laufs nicht erfolgt, seine Zeilen aus der Zieldatei entfernt "
    "(%lld Bytes)\n"};
// The database cannot say yet: the dead run's transaction is still alive
// there, or the question failed. Nothing is handed over until it can.
inline constexpr Message kDeadRunOpen{
    "Commit eines abgebrochenen Laufs in der Datenbank noch offen, keine \xDC"
    "bergabe "
    "(%lld Bytes)",
    "Commit eines abgebrochenen Laufs in der Datenbank noch offen, keine Uebergabe "
    "(%lld Bytes)\n"};
inline constexpr Message kRecordNotOfFile{
    "Laufvermerk passt nicht zur Zieldatei, Zieldatei unver\xE4ndert",
    "Laufvermerk passt nicht zur Zieldatei, Zieldatei unveraendert\n"};
inline constexpr Message kRecordUnreadable{
    "Laufvermerk %s nicht lesbar und entfernt, Zieldatei unver\xE4ndert",
    "Laufvermerk %s nicht lesbar und entfernt, Zieldatei unveraendert\n"};
inline constexpr Message kRepairFailed{
    "Zieldatei konnte nicht bereinigt werden, keine \xDC"
    "bergabe",
    "Zieldatei konnte nicht bereinigt werden, keine Uebergabe\n"};

// The end of this run's lines: taken back after a run known not to have
// committed, or kept after a commit whose outcome is unknown.
inline constexpr Message kRunLinesTakenBack{
    "Zeilen dieses Laufs aus der Zieldatei entfernt (%lld Bytes)", nullptr};
inline constexpr Message kRunLinesNotTakenBack{
    "Zeilen dieses Laufs konnten nicht aus der Zieldatei entfernt werden", nullptr};
inline constexpr Message kRunLinesKept{
    "Commit ungewiss, die Zeilen dieses Laufs bleiben in der Zieldatei", nullptr};
// The flush before the commit failed: nothing is committed.
inline constexpr Message kExportFileNotDurable{
    "Zieldatei konnte nicht gesichert werden, keine \xDC"
    "bernahme in die Datenbank",
    nullptr};

// The target folder in the usage texts of the run and of morvask-take.
inline constexpr char kTargetFolderArgument[] = "Zielpfad     : Pfad der Uebergabedatei\n";
