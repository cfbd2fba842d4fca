#include "run/HandOver.h"

#include <array>
#include <cstring>
#include <vector>

#include "db/BewRecord.h"
#include "db/KortivaneSQL.h"
#include "db/SqlRuntime.h"
#include "db/SqlStatus.h"
#include "export/ExportFile.h"
#include "export/ExportMessages.h"
#include "run/ExportLine.h"
#include "run/RunMessages.h"

namespace {

// The next booking, and what the fetch had to change in its values.
int32_t FetchBooking(BewRecord& booking, uint32_t& changes) {
  const int32_t status = SQL_FetchBew(booking);
  changes = status == 0 ? SQL_FetchedBewChanges() : 0;
  return status;
}

// After a booking's line: each change the fetch made to its values, once,
// then a date its line left empty because it could not be read, once.
void SayValueChanges(const BewRecord& booking, TransferResult line, uint32_t changes,
                     bool date_unreadable, const Reporter& say) {
  if (line != TransferResult::kExported) return;
  if ((changes & kValueBytesBlanked) != 0) say(kBookingBytesBlanked, booking.BewIDN.data());
  if ((changes & kValueCharsReplaced) != 0) say(kBookingCharsReplaced, booking.BewIDN.data());
  if ((changes & kValueCut) != 0) say(kBookingValueCut, booking.BewIDN.data());
  if (date_unreadable) say(kBookingDateUnreadable, booking.BewIDN.data());
}

// A booking whose mark was refused: its line comes back out of the file,
// where after bytes of later lines of this run may follow it.
void TakeBackRefused(ExportFile& export_file, const BewRecord& booking, int64_t line_size,
                     int64_t after, HandOver& done, const Reporter& say) {
  if (TakeBackLineBefore(export_file, line_size, after)) {
    --done.counter;
    ++done.lines_taken_back;
    say(kBookingNotHandedOver, booking.BewIDN.data());
  } else {
    say(kBookingLineStuck, booking.BewIDN.data());
    done.line_stuck = true;  // the run must not commit: all its lines go
  }
}

// The cursor's end: an error is said unless the run stopped reading on its
// own, then the count of lines the file received.
void EndHandOver(int32_t read_status, const ExportFile& export_file, HandOver& done,
                 const Reporter& say) {
  if (done.file_failed) {
    // The run ends as one whose file could not be readied: it says why, and
    // nothing of the hand-over.
    SQL_CloseBew();
    return;
  }
  if (read_status != kSqlNotFound && !done.line_stuck) {
    done.read_failed = true;
    say(kReadFailed, read_status);
  }
  // Each booking whose line could not be written was named; the cause once.
  if (done.lines_failed) {
    say(kLinesNotWritten, std::strerror(export_file.first_append_error), export_file.path.c_str());
  }
  SQL_CloseBew();
  say(kHandedOverCount, done.counter);
}

// A booking whose mark is on its way: what the run says of it waits for the
// mark's answer, so that everything is said in the cursor's order, as a run
// that waits for each answer says it.
struct InFlight {
  BewRecord booking;
  uint32_t changes = 0;  // what the fetch changed in its values
  TransferResult line = TransferResult::kFiltered;
  int64_t line_size = 0;  // its line's bytes in the file, while they stand there
  bool answered = false;  // its mark's status is known without an answer
  int32_t mark_status = 0;
  // Its line was the run's first to go in: the file refused the run's record
  // then, or a line feed ended the file's foreign last line before it. Said
  // before its entries, where a run said them before it read any booking.
  bool record_refused = false;
  bool line_feed_added = false;
  TransferSaid said;
};

// A window of bookings whose marks went together: its lines are written, its
// marks sent, and what the run says of them waits for their answers.
struct Window {
  std::vector<InFlight> bookings;
  size_t n = 0;       // bookings in it
  int64_t bytes = 0;  // of their lines in the file
};

// Fills window with the next bookings: each line written and its mark sent.
void SendWindow(Window& window, BewRecord& booking, uint32_t& changes, int32_t& read_status,
                ExportFile& export_file, bool verbose, HandOver& done) {
  window.n = 0;
  window.bytes = 0;
  while (window.n < window.bookings.size() && read_status == 0 && !done.line_stuck &&
         !done.file_failed) {
    InFlight& f = window.bookings[window.n++];
    f.booking = booking;
    f.changes = changes;
    const bool refused_before = export_file.record_refused;
    const bool line_feed_before = export_file.line_feed_added;
    f.line =
        TransferBookingHeld(f.booking, export_file, verbose, done.counter, f.line_size, f.said);
    f.record_refused = export_file.record_refused && !refused_before;
    f.line_feed_added = export_file.line_feed_added && !line_feed_before;
    window.bytes += f.line_size;
    f.mark_status = f.line == TransferResult::kWriteFailed ? 0 : SQL_SendMark(f.booking);
    f.answered = f.mark_status != 0;
    if (export_file.line_feed_fault != LineFeedFault::kNone) {
      // No line can follow a line feed that failed: nothing more is read,
      // and nothing is said of this booking, which stays pending. Those read
      // before it were all kept back by the code filter; their marks are
      // never committed.
      done.file_failed = true;
      f.said = TransferSaid{};
      f.record_refused = false;
    } else {
      read_status = FetchBooking(booking, changes);
    }
  }
}

// The answers of one window, in order; behind: the bytes of later lines
// already in the file. A refused mark's line comes out from among the lines
// behind it. After a line that could not come out, nothing more is said: the
// run does not commit, and a run that waits for each answer would not have
// read those bookings.
void SettleWindow(Window& window, int64_t behind, ExportFile& export_file, HandOver& done,
                  const Reporter& say) {
  int64_t after = behind + window.bytes;  // bytes of the lines behind the one settled now
  for (size_t i = 0; i < window.n; ++i) {
    InFlight& f = window.bookings[i];
    after -= f.line_size;
    const bool sent = f.line != TransferResult::kWriteFailed && !f.answered;
    const int32_t mark_status = sent ? SQL_MarkAnswer() : f.mark_status;
    if (done.line_stuck) {
      if (f.line == TransferResult::kExported) --done.counter;
      continue;
    }
    if (f.record_refused) say(kNoRunRecord);
    if (f.line_feed_added) say(kLineFeedAdded);
    SayTransfer(f.said);
    SayValueChanges(f.booking, f.line, f.changes, f.said.date_unreadable, say);
    if (f.line == TransferResult::kWriteFailed) {
      done.lines_failed = true;
    } else if (mark_status != 0) {
      ++done.marks_refused;
      say(kMarkFailed, mark_status, f.booking.BewIDN.data());
      if (f.line == TransferResult::kExported) {
        TakeBackRefused(export_file, f.booking, f.line_size, after, done, say);
      }
    }
  }
}

}  // namespace

// Every pending booking: its line, then its mark. A booking whose line could
// not be written is left unmarked, and a booking whose mark is refused has
// its line taken back out: either stays pending and is handed over once, by
// the run whose mark succeeds. Up to a window of marks go together (a window
// of one: each mark runs as it is sent): every booking's line is written
// before its mark is sent, and everything the run says of a booking is said
// once its mark is answered. With marks in flight, the next window is sent
// before the answers of the one before are read, so that the database works
// on its marks while the run says what it has to say of the earlier window.
// Memory stays that of two windows, whatever the number of bookings. When the
// line feed that must precede the first line fails, the hand-over stops there
// and says nothing more (done.file_failed): the run ends.
HandOver HandOverBookings(ExportFile& export_file, bool verbose, const Reporter& say) {
  HandOver done;
  const size_t window_size = static_cast<size_t>(SQL_MarkWindow());
  const bool ahead = window_size > 1;
  std::array<Window, 2> windows;
  for (Window& w : windows) w.bookings.resize(window_size);
  Window* sending = &windows[0];
  Window* waiting = nullptr;  // sent before, its answers still to read
  BewRecord booking;
  uint32_t changes = 0;
  int32_t read_status = SQL_OpenBew();
  if (read_status == 0) read_status = FetchBooking(booking, changes);
  for (;;) {
    SendWindow(*sending, booking, changes, read_status, export_file, verbose, done);
    if (waiting != nullptr) SettleWindow(*waiting, sending->bytes, export_file, done, say);
    if (sending->n == 0) break;
    if (ahead) {
      waiting = sending;
      sending = sending == &windows[0] ? &windows[1] : &windows[0];
    } else {
      SettleWindow(*sending, 0, export_file, done, say);
    }
  }
  EndHandOver(read_status, export_file, done, say);
  return done;
}
