#pragma once

#include <QString>

// Rewrites a finished fragmented MPEG-4 or QuickTime recording as a plain one: a single index at the
// front that states the whole length and lists every sample, the pictures and sound copied as they
// are. Fragments keep a recording playable through a crash, but some players and editors read only
// the first index and see an empty file; once the recording has ended normally that protection is
// no longer needed. The new file is written beside the old one and renamed over it, so the path
// always holds a playable file; on failure the fragmented file stays and `error` says why.
// `failAfterHeader` makes the rewrite fail once it has begun, for tests.
bool rewriteWithSingleIndex(const QString &path, const QString &muxer, bool failAfterHeader, QString &error);

// Makes every rewrite running or still to come give up (the process is ending): each leaves the
// fragmented file as it is and removes its copy.
void abandonSingleIndexRewrites();
// Removes the copies that rewrites cut short (the process was killed) left in `directory`; the
// copies of rewrites still running in this process stay.
void removeStaleRewrites(const QString &directory);
