// Where the entries of the update list and the files inside downloaded archives may be written:
// only below the game client folder, whatever the list or the archive says.
#pragma once

#include <QByteArray>
#include <QString>

// A relative path from outside input as a path below base ("" names base itself), or an empty
// QString with a reason in error when it would lead elsewhere. utf8 is the path as UTF-8.
bool ResolveBelow(const QString& base, const QByteArray& utf8, QString& resolved, QString& error);

// Creates the folder when missing and checks that, with every link followed, it still lies within
// root (a link planted in the client folder must not carry files elsewhere).
bool MakeFolderWithin(const QString& root, const QString& folder, QString& error);
