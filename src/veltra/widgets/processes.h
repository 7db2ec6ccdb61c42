#pragma once
// Starting programs and handing files to the desktop.
#include <QStringList>
#include <string>

// Starts the program and waits for it to end while the window keeps handling events.
// Returns its exit code; -1 when it could not be started or crashed.
int RunAndWait(const std::string& program, const QStringList& arguments = {});

// Opens a file, folder or address with the desktop's default handler.
bool ShellOpen(const std::string& pathOrUrl);

// Opens a text file in $VISUAL or $EDITOR when set,
// else with the desktop's default program.
bool OpenInTextEditor(const std::string& path);

// Starts another instance of this program.
bool StartNewInstance();
