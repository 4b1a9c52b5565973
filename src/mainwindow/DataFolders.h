#pragma once

#include <QString>

// Where the per-user data lives and how the shipped JSON files reach it.
namespace DataFolders {

// The shipped "json_init" folder beside the program: canonical when it exists, else the cleaned
// path. Logs what it finds.
QString initJsonDir(const QString &programDir);
// Same, beside the running executable.
QString initJsonDir();

// The per-user data folder "<AppDataLocation>/json_517/", trailing slash kept; created (with
// its parents) when missing.
QString userJsonDir();
QString userJsonFilePath(const QString &fileName);

// Absolute folders for photos and recordings, siblings of the user data folder `userDir`.
QString picturesDir(const QString &userDir);
QString recordingsDir(const QString &userDir);

// Removes what a save of the scenes file killed half-way left in `userDir`: its temporary file,
// named after the scenes file with a dot and six letters, while that holds nothing (no byte, or
// only the byte-order mark). Any other file stays, whatever its name: one holding text may be a
// damaged scenes file the user moved aside. Each removal is logged as a warning.
void removeSaveLeftovers(const QString &userDir);

// Clears the leftovers of killed saves from `userDir`, then copies every plain "*.json" file of
// `srcDir` into it unless a file of that name is already there; a user's edited copy is never
// overwritten.
void initJsonFiles(const QString &srcDir, const QString &userDir);

} // namespace DataFolders
