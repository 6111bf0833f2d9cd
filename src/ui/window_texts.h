// The texts of the window's own additions (menus, the stopped line, speed and time left), in the
// language of the skin: the message table holds only the operations' texts.
#pragma once

#include <QString>

namespace vid {

enum class WindowText {
  kLogMenu,
  kSaveLog,
  kTimestamps,
  kLanguageMenu,
  kLanguageAtNextStart,  // a log line; %1 is the chosen language code
  kStopped,              // a log line
  kSpeed,                // %1 the rate ("12.3 KiB/s"), %2 the time left ("0:07")
  kSaveLogFailed,        // %1 the file, %2 why
  kLogFiles,             // the save dialog's filter
  kHint,                 // a log line; %1 the failure's likely cause, in English
};

// The text in the skin language name's language: ENG English, CHT traditional Chinese, anything
// else simplified Chinese (as the message table's choice for an unknown code). Case is ignored.
QString WindowTextIn(const QString& language, WindowText id);

// A byte rate as "512 B/s", "12.3 KiB/s" or "1.20 MiB/s"; seconds as "m:ss" (or "h:mm:ss").
QString FormatRate(double bytesPerSecond);
QString FormatDuration(double seconds);

}  // namespace vid
