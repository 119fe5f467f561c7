#pragma once
// Picture files and outside programs: opening, saving, the recent files.

#include <QString>
#include <cstdint>

namespace Module2 {

// Loads a picture file into the main picture; reports its own failures.
void LoadPictureFile(const QString& path);
// Saves the main picture as JPEG through the converter.
void SaveAsJpeg(const QString& target);

// Indexes of the oldest and newest recent-files menu elements shown.
extern int16_t MruFirst;
extern int16_t MruLast;
void AddRecentFile(const QString& path);

// Removes the temporary pictures the converter no longer needs.
void RemoveConverterFiles();

}  // namespace Module2
