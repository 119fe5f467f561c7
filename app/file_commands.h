#pragma once
// The main window's picture files: opening into the main picture, the
// file dialogs' set-up and the recent-files menu.

#include "runtime/result.h"

#include <QString>
#include <cstdint>

namespace Module2 {

// Loads a picture file into the main picture; reports its own failures.
void LoadPictureFile(const QString& path);
// Readies the main window's file dialog as Open and Save As both do.
void PrepareFileDialog(const QString& title, const QString& filter, int flags);

void AddRecentFile(const QString& path);

// Tells the user how a conversion Save As left running went: nothing when
// the JPEG file is complete, else a message box.
void ReportConversion(const Runtime::Status& ended);

}  // namespace Module2
