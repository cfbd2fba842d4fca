// The probe. After the check's settings and login lines it runs, in the one
// transaction the login began:
//  1. inserts its own bookings (ProbeRole, run/ProbeBookings.h), each with a BewTID that
//     names the probe run and the row;
//  2. opens the run's booking cursor and reads it to its end as a run does;
//     each of its own rows is marked as a run marks it (by the row the
//     cursor delivered, in a window of marks where the backend sends them
//     together), the site's pending bookings are read and never marked;
//  3. looks at its rows again: each mark stayed;
//  4. runs the run's purge: its old marked row must go, the others stay;
//  5. takes the commit witness a run records and asks the question the next
//     run would ask of it, inside the still open transaction;
//  6. rolls back and looks once more: nothing of the probe may remain.
// Where the first insert is refused, it tries what needs no rows of its own.
#include "run/ProbeCheck.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/Usage.h"
#include "db/BewRecord.h"
#include "db/CheckSQL.h"
#include "db/KortivaneSQL.h"
#include "db/ProbeSQL.h"
#include "db/SQLHlp.h"
#include "db/SqlRuntime.h"
#include "db/Windows1252.h"
#include "run/CommandLine.h"
#include "run/InstallCheck.h"
#include "run/ProbeBookings.h"
#include "settings/IniFile.h"

namespace {

// In this file the table's name appears only in the texts of remedies and in the DELETE hint after
// a failed rollback.
constexpr char kTable[] = "KELDOMAR.Zkr321Bew";

std::string StatusText(int32_t status) { return "Status " + std::to_string(status); }

// Printed when the arguments after the option do not parse; RunProbeCheck then returns
// kCheckUsage.
void PrintProbeUsage() {
  PrintUsage("MorvaskCheck_<DB> --probe <Velunaris.ini> [<ZielPfad>]\n",
             {"Probt die Semantik eines Laufs auf dem eigenen Server der Installation: eigene\n",
              "Probebuchungen in einer Transaktion, die immer zurueckgerollt wird. Schreibt\n",
              "keine Datei. Exit-Code 0: jede Semantik haelt.\n"});
}

// The bytes a field of the booking record holds, its terminator aside.
template <size_t N>
constexpr size_t Room(const std::array<char, N>&) {
  // One byte of each array holds the terminator, so a 51-byte field has room for 50 characters.
  return N - 1;
}

// Puts "; " between the parts; an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

// Runs one probe over the open transaction. Begin fills setup_, Insert plans from its key widths
// into plan_ and records the roles it inserted in inserted_, and the checks read rows that only
// exist until RollBack. That is why Run calls them in this order and calls RollBack last.
class Probe {
 public:
  explicit Probe(CheckLines& lines) : lines_(lines) {}
  int Run();

 private:
  bool Begin();
  void Insert();
  void CheckCursor(const CursorRead& read);
  void CheckTexts(const CursorRead& read);
  void CheckMarks(const CursorRead& read);
  void CheckPurge(const CursorRead& read);
  void CheckWitness();
  void RollBack();
  void WithoutRows();
  std::vector<char> DeliverableRoles() const;
  const ProbeBooking& BookingOf(char role) const;

  CheckLines& lines_;
  // Filled by SQL_ProbeBegin. Its key widths, text conversion flags and own_fate steer Insert,
  // CheckTexts and CheckWitness.
  ProbeSetup setup_;
  ProbePlan plan_;
  // The letters of the roles whose insert succeeded, in insertion order. It stays empty when the
  // first insert is refused, which sends Run to WithoutRows.
  std::vector<char> inserted_;
};

// Relies on plan_.bookings being in kRoles order, so 'C' minus 'A' gives index 2, kForeign.
// Callers pass letters taken from delivered BewTIDs.
const ProbeBooking& Probe::BookingOf(char role) const {
  return plan_.bookings[static_cast<size_t>(role - kTwinKept)];
}

// kNoIdn is left out because its row has no BewIDN and the cursor must not deliver it.
std::vector<char> Probe::DeliverableRoles() const {
  std::vector<char> roles;
  for (char role : inserted_)
    if (role != kNoIdn) roles.push_back(role);
  return roles;
}

bool Probe::Begin() {
  // An unknown statement is reported as a server this program cannot probe. Any other failure is
  // reported as an unreadable table description.
  const int32_t status = SQL_ProbeBegin(setup_);
  if (status == kSqlErrUnknownStatement) {
    lines_.Say(Verdict::kFault, "Probe", "dieses Programm kann seinen Server nicht proben",
               "melden");
    return false;
  }
  if (status != 0) {
    lines_.Say(Verdict::kFault, "Probe",
               "Tabellenbeschreibung nicht lesbar (" + StatusText(status) + ")",
               "dem Benutzer des Programms Lesezugriff auf den Katalog geben");
    return false;
  }
  // Where the backend's behaviour depends on the release, the banner names it.
  if (ServerRelease release; SQL_ServerRelease(release) == 0) {
    // The server text becomes "banner (major.minor)". When the release query fails, it keeps what
    // SQL_ProbeBegin set.
    setup_.server = release.banner + " (" + std::to_string(release.major) + "." +
                    std::to_string(release.minor) + ")";
  }
  lines_.Say(Verdict::kOk, "Probe Server",
             setup_.server +
                 "; alles geschieht in einer Transaktion, die am Ende zurueckgerollt "
                 "wird");
  return true;
}

void Probe::Insert() {
  // 19 characters of "dd.mm.yyyy hh24:mi:ss" plus the terminator.
  std::array<char, 20> server_date{};
  const int32_t date_status = SQL_GetSysDate(server_date.data());
  // The digits are only derived when the status is 0. An empty result either way returns before
  // PlanBookings, leaving plan_.tag empty, which makes Run end with kCheckFailed.
  const std::string today = date_status == 0 ? DigitsOfServerDate(server_date.data()) : "";
  if (today.empty()) {
    lines_.Say(Verdict::kFault, "Probe Einfuegen",
               "Serverzeit nicht lesbar (" + StatusText(date_status) + ")",
               "die Tabelle DUAL bzw. die Zeitfunktion des Servers pruefen");
    return;
  }
  plan_ = PlanBookings(setup_, today);
  std::vector<std::string> refused;
  for (const ProbeBooking& booking : plan_.bookings) {
    const int32_t status = SQL_ProbeInsert(booking);
    const char role = booking.tid.back();
    if (status == 0) {
      inserted_.push_back(role);
    } else if (inserted_.empty() && refused.empty()) {
      lines_.Say(Verdict::kWarning, "Probe Einfuegen",
                 "keine Probebuchung einfuegbar (" + StatusText(status) +
                     "): meist fehlt dem Benutzer das Recht; geprobt wird, was ohne eigene "
                     "Buchungen geht",
                 std::string("fuer die volle Probe voruebergehend INSERT auf ") + kTable +
                     " geben oder mit einem Konto proben, das einfuegen darf");
      return;
    } else {
      refused.push_back(RoleName(role) + " (" + StatusText(status) + ")");
    }
  }
  // The widths line says where they came from, judged by the declared BewIDN width alone.
  std::string widths = "BewIDN " + std::to_string(plan_.widths[0]) + ", BewSto " +
                       std::to_string(plan_.widths[1]) + ", BewLfn " +
                       std::to_string(plan_.widths[2]) + " Zeichen";
  widths += setup_.key_widths[0] > 0 ? " (laut Katalog)" : " (Feldbreiten des Programms)";
  // Reached only with no refusal, so every planned role was inserted.
  if (refused.empty()) {
    lines_.Say(Verdict::kOk, "Probe Einfuegen",
               std::to_string(inserted_.size()) +
                   " Probebuchungen eingefuegt: Zwillinge mit einem Schluessel, Zeichen "
                   "ausserhalb Windows-1252, leere Schluesselspalten, ohne BewIDN, volle Breite (" +
                   widths + ")");
  } else {
    lines_.Say(Verdict::kNote, "Probe Einfuegen",
               "nicht einfuegbar: " + Joined(refused) +
                   "; solche Buchungen kann die Tabelle nicht halten, sie werden nicht geprobt",
               "kein Fehler, wenn die Tabelle sie bewusst ablehnt (NOT NULL, eindeutiger "
               "Schluessel, Trigger)");
  }
}

// The cursor must end with kSqlNotFound. Every deliverable role must come exactly once, kNoIdn not
// at all, and in OrderRank order. Each delivered key must match the stored one as the fetch hands
// it out. All faults are joined into one line.
void Probe::CheckCursor(const CursorRead& read) {
  const std::string subject = "Probe Buchungscursor";
  if (read.status != kSqlNotFound) {
    lines_.Say(Verdict::kFault, subject,
               "liest nicht bis zum Ende (" + StatusText(read.status) + ")",
               std::string("dem Benutzer des Programms SELECT auf ") + kTable + " geben");
    return;
  }
  std::vector<std::string> faults;
  std::vector<char> expected = DeliverableRoles();
  std::vector<char> got;
  for (const Delivered& d : read.probe) got.push_back(d.role);
  for (char role : expected) {
    const auto n = std::count(got.begin(), got.end(), role);
    if (n != 1) faults.push_back(RoleName(role) + (n == 0 ? " nicht geliefert" : " mehrfach"));
  }
  for (char role : got) {
    if (std::find(expected.begin(), expected.end(), role) == expected.end())
      faults.push_back(RoleName(role) + " geliefert, obwohl BewIDN leer ist");
  }
  // Checked pair by pair: with C delivered before A, A's rank 0 is below C's rank 1, so the fault
  // reads A before C.
  for (size_t i = 1; i < got.size(); ++i) {
    if (OrderRank(got[i]) < OrderRank(got[i - 1])) {
      faults.push_back(RoleName(got[i]) + " vor " + RoleName(got[i - 1]) +
                       ": nicht in Schluesselfolge");
    }
  }
  // The key as the fetch hands it out: trimmed, NULL as empty, cut to its field.
  for (const Delivered& d : read.probe) {
    const ProbeBooking& b = BookingOf(d.role);
    // NULL becomes empty and the value is cut to the field's room, so kFullWidth's BewIDN at a
    // planned width of 200 is compared by its first 50 characters.
    auto field = [](const std::optional<std::string>& v, size_t width) {
      std::string text = v.value_or("");
      if (text.size() > width) text.resize(width);
      return text;
    };
    const BewRecord& got_key = d.booking;
    const bool same = field(b.idn, Room(got_key.BewIDN)) == got_key.BewIDN.data() &&
                      field(b.sto, Room(got_key.BewSto)) == got_key.BewSto.data() &&
                      field(b.dtm, Room(got_key.BewDtm)) == got_key.BewDtm.data() &&
                      field(b.uhr, Room(got_key.BewUhr)) == got_key.BewUhr.data() &&
                      field(b.lfn, Room(got_key.BewLfn)) == got_key.BewLfn.data();
    if (!same) faults.push_back(RoleName(d.role) + ": Schluessel anders geliefert als gespeichert");
    // A value is cut when its planned text is longer than the field's room.
    const bool cut = (b.idn && b.idn->size() > Room(got_key.BewIDN)) ||
                     (b.sto && b.sto->size() > Room(got_key.BewSto)) ||
                     (b.lfn && b.lfn->size() > Room(got_key.BewLfn));
    // Only kFullWidth is judged, and both ways: a cut without kValueCut in changes is a fault, and
    // so is the flag without a cut.
    if (cut != ((d.changes & kValueCut) != 0) && d.role == kFullWidth) {
      faults.push_back(RoleName(d.role) + (cut ? ": Kuerzung nicht gemeldet"
                                               : ": als gekuerzt gemeldet, obwohl sie passt"));
    }
  }
  // Singular or plural by the count, so 1 reads "offene Buchung".
  const std::string others = std::to_string(read.others) +
                             (read.others == 1 ? " offene Buchung" : " offene Buchungen") +
                             " der Anlage gelesen und nicht markiert";
  if (!faults.empty()) {
    lines_.Say(Verdict::kFault, subject, Joined(faults) + "; " + others,
               "die Deklaration der Tabelle mit sql/ vergleichen (Spaltentypen, Sortierung); "
               "melden mit dieser Ausgabe");
    return;
  }
  std::string finding =
      "liefert die " + std::to_string(got.size()) + " Probebuchungen einmal und in Schluesselfolge";
  // kNoIdn inserted and not delivered, which the checks above confirmed.
  if (std::find(inserted_.begin(), inserted_.end(), kNoIdn) != inserted_.end())
    finding += ", die ohne BewIDN nicht";
  for (const Delivered& d : read.probe) {
    if (d.role == kFullWidth && (d.changes & kValueCut) != 0)
      finding += "; ein Schluessel ueber der Feldbreite kommt gekuerzt (und wird gemeldet)";
  }
  lines_.Say(Verdict::kOk, subject, finding + "; " + others);
}

// The expected bytes depend on the setup. With conversion they are the Windows-1252 form of
// kForeignUtf8, and a replacement is expected only when the conversion reports one and the backend
// reports replacements. Without conversion they are the UTF-8 bytes unchanged. The bytes and the
// kValueCharsReplaced flag must both agree.
void Probe::CheckTexts(const CursorRead& read) {
  const std::string subject = "Probe Zeichensatz";
  const Delivered* found = nullptr;
  // With several kForeign rows the last one is judged; CheckCursor has already reported the
  // duplicate.
  for (const Delivered& d : read.probe)
    if (d.role == kForeign) found = &d;
  // The ok text below depends only on the setup's two flags.
  if (found == nullptr) return;  // not inserted, or not delivered: the cursor's line says so
  std::string expected;
  bool replaced = false;
  if (setup_.converts_texts) {
    replaced = AppendWindows1252FromUtf8(kForeignUtf8, expected) && setup_.reports_replacement;
  } else {
    expected = kForeignUtf8;
  }
  const std::string got = found->booking.BewRes.data();
  const bool flagged = (found->changes & kValueCharsReplaced) != 0;
  // Shows bytes as uppercase two-digit hex joined by spaces, so 0x41 0x2D becomes "41 2D".
  auto shown = [](const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
      char two[4];
      std::snprintf(two, sizeof two, "%02X", c);
      if (!hex.empty()) hex += ' ';
      hex += two;
    }
    return hex;
  };
  if (got != expected || flagged != replaced) {
    lines_.Say(
        Verdict::kFault, subject,
        "BewRes kam als Bytes " + shown(got) + ", erwartet " + shown(expected) +
            (flagged != replaced ? (flagged ? ", Ersetzung gemeldet" : ", Ersetzung nicht gemeldet")
                                 : ""),
        "Zeichensatz der Datenbank und des Clients pruefen (docs/oracle.md, "
        "docs/postgresql.md); die Ausgabe melden");
    return;
  }
  lines_.Say(Verdict::kOk, subject,
             setup_.converts_texts
                 ? std::string("ein Zeichen aus Windows-1252 kommt als sein Byte, eines "
                               "ausserhalb als 0xBF") +
                       (setup_.reports_replacement ? " und wird gemeldet" : "")
                 : "Texte kommen als ihre gespeicherten Bytes, unveraendert");
}

// A mark whose status is neither 0 nor kSqlNotFound counts as refused. Otherwise 0 rows is no row
// hit, and more than 1 hit more than its row. Each group gets its own fault line, and any of them
// clears sound. how and fell_back come from SQL_ProbeMarkPath and only describe the mark path.
void Probe::CheckMarks(const CursorRead& read) {
  const std::string subject = "Probe Markieren";
  std::string how;
  bool fell_back = false;
  SQL_ProbeMarkPath(how, fell_back);
  std::vector<std::string> refused, none, several;
  for (const Delivered& d : read.probe) {
    if (d.mark_status != 0 && d.mark_status != kSqlNotFound) {
      refused.push_back(RoleName(d.role) + " (" + StatusText(d.mark_status) + ")");
    } else if (d.mark_rows == 0) {
      none.push_back(RoleName(d.role));
    } else if (d.mark_rows > 1) {
      several.push_back(RoleName(d.role) + " (" + std::to_string(d.mark_rows) + " Zeilen)");
    }
  }
  bool sound = true;
  if (!refused.empty()) {
    lines_.Say(Verdict::kFault, subject,
               "Markierung verweigert: " + Joined(refused) +
                   "; ein Lauf naehme ihre Zeilen zurueck, die Buchungen kaemen nie an",
               std::string("UPDATE-Trigger und Rechte auf ") + kTable +
                   " pruefen: BewUkz und BewUdt muessen sich setzen lassen");
    sound = false;
  }
  if (!none.empty()) {
    lines_.Say(Verdict::kFault, subject,
               "Markierung traf keine Zeile: " + Joined(none) + " (" + how +
                   "); ein Lauf naehme ihre Zeilen zurueck, die Buchungen kaemen nie an",
               "Trigger, Richtlinien (VPD/RLS) und Sichten auf der Tabelle pruefen; melden");
    sound = false;
  }
  if (!several.empty()) {
    lines_.Say(Verdict::kFault, subject,
               "Markierung traf mehr als ihre Zeile: " + Joined(several) + " (" + how +
                   "); ein Zwilling wuerde markiert, ohne geliefert zu sein",
               "die Tabelle mit Zeilenadressen anlegen (SQLite: nicht WITHOUT ROWID) oder "
               "Zwillinge ausschliessen (Primaerschluessel ueber die fuenf Schluesselspalten)");
    sound = false;
  }
  // The row counts are a semantic of their own: the marks still hold.
  if (fell_back) {
    // This line has its own subject and leaves sound as it is, so the Markieren ok line can still
    // follow it.
    lines_.Say(Verdict::kFault, "Probe Zeilenzahlen",
               "der Server gab fuer die Markierungen im Array keine Zeilenzahl je Buchung, obwohl "
               "sein Release (" +
                   setup_.server + ") sie verspricht; ein Lauf markiert dann einzeln nach",
               "Client- und Server-Release pruefen (Instant Client ab 12.1); bis dahin "
               "MORVASK_MARK_WINDOW=1 setzen");
  }
  // With no delivered row there is nothing to look at again, and no ok line is printed.
  if (read.probe.empty()) return;
  // Each mark stayed: no trigger reset BewUkz or BewUdt, and the row without
  // BewIDN, never delivered, stays unmarked.
  const RowsNow now = LookAgain(plan_.tag);
  std::vector<std::string> lost;
  if (now.status != 0) {
    lines_.Say(Verdict::kFault, subject,
               "Probebuchungen nicht wieder lesbar (" + StatusText(now.status) + ")", "melden");
    return;
  }
  // Only marks that succeeded and hit rows are rechecked. A row now missing, unmarked or without
  // its stamp counts as lost.
  for (const Delivered& d : read.probe) {
    const ProbeRowNow* row = now.Of(plan_.tag, d.role);
    if (d.mark_status == 0 && d.mark_rows > 0 && (row == nullptr || !row->marked || !row->stamped))
      lost.push_back(RoleName(d.role));
  }
  // A marked kNoIdn row is lost as well, since no mark was ever sent for it.
  if (const ProbeRowNow* row = now.Of(plan_.tag, kNoIdn); row != nullptr && row->marked)
    lost.push_back(RoleName(kNoIdn) + " markiert, obwohl nie geliefert");
  if (!lost.empty()) {
    lines_.Say(Verdict::kFault, subject,
               "Markierung nicht so geblieben, wie der Lauf sie setzte: " + Joined(lost),
               "Trigger pruefen, die BewUkz oder BewUdt aendern");
    sound = false;
  }
  // Printed only when none of this subject's fault lines was printed.
  if (sound) {
    lines_.Say(Verdict::kOk, subject,
               "jede der " + std::to_string(read.probe.size()) +
                   " Markierungen traf genau ihre Zeile und blieb (" + how + ")");
  }
}

// After the purge the old twin must be gone exactly when its mark held. The kNoIdn row, whose
// BewDat is also old but which was never marked, and every row dated today must remain. Only
// inserted roles are judged, since a row never inserted cannot be missing.
void Probe::CheckPurge(const CursorRead& read) {
  const std::string subject = "Probe Loeschen alter Buchungen";
  const int32_t status = SQL_DeleteOld();
  if (status != 0) {
    lines_.Say(Verdict::kFault, subject, "nicht erlaubt (" + StatusText(status) + ")",
               std::string("dem Benutzer des Programms DELETE auf ") + kTable + " geben");
    return;
  }
  const RowsNow now = LookAgain(plan_.tag);
  if (now.status != 0) {
    lines_.Say(Verdict::kFault, subject,
               "Probebuchungen nicht wieder lesbar (" + StatusText(now.status) + ")", "melden");
    return;
  }
  std::vector<std::string> faults;
  auto has = [this](char role) {
    return std::find(inserted_.begin(), inserted_.end(), role) != inserted_.end();
  };
  // The old twin is the purge's once its mark held; unmarked, it stays.
  bool old_marked = false;
  for (const Delivered& d : read.probe)
    old_marked = old_marked || (d.role == kTwinPurged && d.mark_status == 0 && d.mark_rows > 0);
  const ProbeRowNow* old_twin = now.Of(plan_.tag, kTwinPurged);
  if (old_marked && old_twin != nullptr)
    faults.push_back("die markierte Buchung mit altem BewDat blieb");
  if (has(kTwinPurged) && !old_marked && old_twin == nullptr)
    faults.push_back("eine offene Buchung mit altem BewDat wurde geloescht");
  if (has(kNoIdn) && now.Of(plan_.tag, kNoIdn) == nullptr)
    faults.push_back("eine offene Buchung mit altem BewDat wurde geloescht");
  for (char role : {kTwinKept, kForeign, kNullKey, kFullWidth}) {
    if (has(role) && now.Of(plan_.tag, role) == nullptr)
      faults.push_back(RoleName(role) + " (BewDat heute) wurde geloescht");
  }
  if (!faults.empty()) {
    lines_.Say(Verdict::kFault, subject, Joined(faults),
               "DELETE-Trigger und die Spalte BewDat pruefen; melden");
    return;
  }
  lines_.Say(Verdict::kOk, subject,
             old_marked ? "nimmt die markierte Buchung mit altem BewDat, laesst die offene und "
                          "die heutigen"
                        : "laesst die offenen Buchungen mit altem BewDat und die heutigen (eine "
                          "markierte mit altem BewDat gab es nicht)");
}

// A failed query is a fault. An empty witness, with no marked row, is only a note. Otherwise the
// question the next run would ask must report the open transaction's fate as setup_.own_fate.
void Probe::CheckWitness() {
  const std::string subject = "Probe Festschreibungszeuge";
  std::string witness;
  if (const int32_t status = SQL_CommitWitness(witness); status != 0) {
    lines_.Say(Verdict::kFault, subject,
               "nicht erfragbar (" + StatusText(status) +
                   "); ein Lauf, dessen Commit abbricht, liesse die naechsten ungewiss",
               "dem Benutzer des Programms die Funktion des Zeugen erlauben "
               "(docs/reliability.md)");
    return;
  }
  if (witness.empty()) {
    lines_.Say(Verdict::kNote, subject,
               "ohne markierte Zeile kein Zeuge; ein Lauf, dessen Commit abbricht, laesst seine "
               "Zeilen stehen");
    return;
  }
  // The kind is the text up to and including the first ':'. With no ':', find gives npos, npos + 1
  // wraps to 0, and the kind is empty.
  const std::string kind = witness.substr(0, witness.find(':') + 1);
  CommitFate fate = CommitFate::kUnknown;
  if (const int32_t status = SQL_AskCommitWitness(witness, fate); status != 0) {
    // When SQL_WitnessQuestionGrant gives a text, the question is one the account may never ask,
    // and that text becomes the remedy.
    const char* grant = SQL_WitnessQuestionGrant(status);
    // A question the account may never ask settles nothing: the lines of a
    // lost commit stay (a booking may stand twice); any other failure makes
    // the next run wait (94) until the question can be asked.
    lines_.Say(Verdict::kFault, subject,
               "die Frage des naechsten Laufs scheitert (" + StatusText(status) + "); " +
                   (grant != nullptr ? "nach einem abgebrochenen Commit bliebe dessen Ausgang "
                                       "ungewiss und eine Buchung koennte doppelt stehen"
                                     : "nach einem abgebrochenen Commit endete der naechste "
                                       "Lauf mit 94, bis die Frage gelingt"),
               grant != nullptr ? grant : "Rechte des Benutzers pruefen (docs/reliability.md)");
    return;
  }
  auto name = [](CommitFate f) -> std::string {
    switch (f) {
      case CommitFate::kCommitted: return "festgeschrieben";
      case CommitFate::kNotCommitted: return "nicht festgeschrieben";
      case CommitFate::kInProgress: return "noch offen";
      case CommitFate::kUnknown: break;
    }
    return "ungewiss";
  };
  if (fate != setup_.own_fate) {
    lines_.Say(Verdict::kFault, subject,
               "Zeuge " + kind + " sagt von der offenen Transaktion \"" + name(fate) +
                   "\", erwartet \"" + name(setup_.own_fate) + "\"",
               "melden mit dieser Ausgabe");
    return;
  }
  lines_.Say(Verdict::kOk, subject,
             "Zeuge " + kind + " (" + std::to_string(witness.size()) +
                 " Zeichen) lesbar, die Frage des naechsten Laufs sagt von der offenen "
                 "Transaktion \"" +
                 name(fate) + "\"");
}

// The rows are read again only after a successful rollback. The connection is ended without commit
// either way, before any line is printed.
void Probe::RollBack() {
  const std::string subject = "Probe Rollback";
  const int32_t status = SQL_ProbeRollback();
  // An empty RowsNow has status 0, but a failed rollback already takes the fault branch by its own
  // status.
  const RowsNow now = status == 0 ? LookAgain(plan_.tag) : RowsNow{};
  SQL_EndWithoutCommit();
  if (status != 0 || now.status != 0) {
    lines_.Say(Verdict::kFault, subject,
               "nicht bestaetigt (" + StatusText(status != 0 ? status : now.status) +
                   "); die Verbindung wurde ohne Commit beendet",
               "nach Probebuchungen sehen: BewTID beginnt mit MORVASK-PROBE-");
    return;
  }
  // The hint names the run's full tag, so only this probe's rows match the LIKE.
  if (!now.rows.empty()) {
    lines_.Say(
        Verdict::kFault, subject,
        std::to_string(now.rows.size()) + " Probebuchungen nach dem Rollback noch da",
        "loeschen: DELETE FROM " + std::string(kTable) + " WHERE BewTID LIKE '" + plan_.tag + "%'");
    return;
  }
  lines_.Say(Verdict::kOk, subject,
             "zurueckgerollt, keine Probebuchung geblieben, nichts festgeschrieben");
}

// What can be tried without rows of the probe's own: the cursor, the mark
// and the purge on no row, the witness question.
void Probe::WithoutRows() {
  // No probe rows exist, so read.probe stays empty and only the site's rows are counted; nothing
  // is marked.
  const CursorRead read = ReadCursor(plan_.tag, false);
  if (read.status != kSqlNotFound) {
    lines_.Say(Verdict::kFault, "Probe Buchungscursor",
               "liest nicht bis zum Ende (" + StatusText(read.status) + ")",
               std::string("dem Benutzer des Programms SELECT auf ") + kTable + " geben");
  } else {
    lines_.Say(Verdict::kOk, "Probe Buchungscursor",
               "liest bis zum Ende (" + std::to_string(read.others) +
                   (read.others == 1 ? " offene Buchung" : " offene Buchungen") +
                   ", keine markiert)");
  }
  // Each check reports rows through its argument; the count is not shown. A refusal of either
  // names UPDATE and DELETE in its remedy.
  const struct {
    const char* subject;
    int32_t (*run)(int32_t&);
  } changes[] = {{"Probe Markieren", SQL_CheckMark},
                 {"Probe Loeschen alter Buchungen", SQL_CheckPurge}};
  for (const auto& change : changes) {
    int32_t rows = 0;
    const int32_t status = change.run(rows);
    if (status != 0) {
      lines_.Say(
          Verdict::kFault, change.subject, "nicht erlaubt (" + StatusText(status) + ")",
          std::string("dem Benutzer des Programms UPDATE und DELETE auf ") + kTable + " geben");
    } else {
      lines_.Say(Verdict::kOk, change.subject, "erlaubt (ohne Zeile)");
    }
  }
  CheckWitness();
}

// Begin failing, or an empty tag from an unreadable server date, ends the connection without
// commit and returns kCheckFailed. Otherwise the full checks run, or WithoutRows when nothing was
// inserted, and RollBack always follows. A reported failure gives kCheckFailed, a run without rows
// gives kProbeWithoutRows, and anything else gives kCheckOk.
int Probe::Run() {
  if (!Begin()) {
    SQL_EndWithoutCommit();
    return kCheckFailed;
  }
  Insert();
  if (plan_.tag.empty()) {
    SQL_EndWithoutCommit();
    return kCheckFailed;
  }
  if (inserted_.empty()) {
    WithoutRows();
  } else {
    const CursorRead read = ReadCursor(plan_.tag, true);
    CheckCursor(read);
    CheckTexts(read);
    CheckMarks(read);
    CheckPurge(read);
    CheckWitness();
  }
  RollBack();
  if (lines_.Failed()) return kCheckFailed;
  return inserted_.empty() ? kProbeWithoutRows : kCheckOk;
}

}  // namespace

// Only an exact match with kProbeOption counts.
bool IsProbeOption(const char* argument) { return std::strcmp(argument, kProbeOption) == 0; }

int RunProbeCheck(int argc, char** argv, platform::Env& env) {
  // The run's arguments follow the option.
  std::vector<char*> args{argv[0]};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  CommandLine line;
  if (!ParseCommandLine(static_cast<int>(args.size()), args.data(), line)) {
    PrintProbeUsage();
    return kCheckUsage;
  }
  const SettingsEnvScope settings_env(env);
  CheckLines lines;
  // Settings, client and login are tried in that order, and the first one that fails stops the
  // rest. The connection is then ended without commit before kCheckFailed is returned.
  if (!CheckSettings(env, line.settings_path, lines) || !CheckDatabaseClient(lines) ||
      !CheckLogin(env, line.settings_path, lines)) {
    SQL_EndWithoutCommit();
    return kCheckFailed;
  }
  return Probe(lines).Run();
}
