// A test hook for driving the real program from outside (xdotool under Xvfb): while the
// environment variable VID_ARER_UI_DUMP names a file, the program keeps in it a plain-text picture
// of what it shows, so that a script can find the controls it clicks and read the results.
//
// The file is replaced whole (never seen half-written) whenever the picture changes, checked every
// 100 ms. One record per line, fields separated by TAB, screen coordinates in pixels:
//
//   window  <title>  <x> <y> <width> <height>               each visible top-level window
//   control <name> <centre x> <centre y> <visible 0|1> <enabled 0|1> <text>
//                                                           each named control of the main window
//   item    <combo name> <index> <text>                     each item of a combo box, in order
//   box     <object name> <OK centre x> <OK centre y> <caption> <text>   each visible message box
//   log     <line>                                          each line of the log view
//
// Texts have CR removed and LF, TAB and backslash written as \n, \t and \\.
#pragma once

#include <QString>

class QWidget;

namespace vid {

// The environment variable that turns the hook on.
inline constexpr char kUiDumpVariable[] = "VID_ARER_UI_DUMP";

// Keeps file up to date for as long as window lives.
void StartUiDump(QWidget* window, const QString& file);

}  // namespace vid
