// The exit codes of morvask-audit, the audit of what readers took.
#pragma once

inline constexpr int kAuditClean = 0;       // every booking of the period stands exactly once
inline constexpr int kAuditFindings = 1;    // a finding says otherwise
inline constexpr int kAuditUsage = 2;       // wrong arguments; usage printed
inline constexpr int kAuditFileFailed = 3;  // a FILE is missing or cannot be read
// The target folder's BEWDATA.dat was named and a run held it for all of
// kAuditWaitMs, or it holds the lines of a run that died: try after the
// next run.
inline constexpr int kAuditExportBusy = 4;
inline constexpr int kAuditLoginFailed = 5;  // no settings file, or the login failed
inline constexpr int kAuditTableFailed = 6;  // the booking table could not be read

// How long the audit waits for a run that holds BEWDATA.dat.
inline constexpr int kAuditWaitMs = 5000;
