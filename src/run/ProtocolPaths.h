// Where the program keeps its protocol log and the log's backup: fixed
// paths, relative to the working directory of the run.
#pragma once

inline constexpr char kProtocolLogPath[] = "../../Velunaris_php/log/Kortivane#Log.txt";
inline constexpr char kProtocolBackupPath[] = "../../Velunaris_php/log/Kortivane#Log_bak.txt";
