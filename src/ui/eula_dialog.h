// The agreement window of the dialog library. No agreement text ships with this tool, so the check
// finds nothing to show and reports the agreement as accepted; the window still owns a real
// (hidden) dialog for its whole life, so that an agreement added later has its place.
#pragma once

class QWidget;

using TESK_EULA_HANDLE = void*;

// Creates the hidden agreement dialog as a child of parent; productName titles it, extraText (may
// be null) is kept for its text. Never null.
TESK_EULA_HANDLE Tesk_EULADlg_Create(QWidget* parent, const char16_t* productName,
                                     const char16_t* extraText);
// Shows the agreement when there is one the user has not yet accepted. Returns non-zero when the
// agreement stands accepted (always, as none ships), 0 for a null handle.
int Tesk_EULADlg_CheckShowEULA(TESK_EULA_HANDLE handle);
// Destroys the dialog and the handle; harmless on null and after the parent is gone.
void Tesk_EULADlg_Destroy(TESK_EULA_HANDLE handle);
