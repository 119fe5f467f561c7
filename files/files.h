#pragma once
// Picture files and outside programs: opening, saving, the recent files.

#include <QString>
#include <cstdint>

namespace Module2 {

// Loads a picture file into the main picture; reports its own failures.
void LoadPictureFile(const QString& path);
// Readies the main window's file dialog as Open and Save As both do.
void PrepareFileDialog(const QString& title, const QString& filter, int flags);
// The folder part of a dialog's file name, closing separator included.
QString FolderOf(const QString& fileName, const QString& fileTitle);
// Saves the main picture as JPEG through the converter.
void SaveAsJpeg(const QString& target);

// Indexes of the oldest and newest recent-files menu elements shown.
extern int16_t MruFirst;
extern int16_t MruLast;
void AddRecentFile(const QString& path);

// Removes the temporary pictures the converter no longer needs.
void RemoveConverterFiles();

}  // namespace Module2
