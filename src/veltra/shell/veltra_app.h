#pragma once
// The program from the command line to the end of the message loop.
#include <QStringList>

class QApplication;
class Tmainform;

// arguments: the command line without the program name. Returns the exit code.
int RunVeltra(QApplication& app, const QStringList& arguments);

// SIGTERM and SIGINT close the main window as the Close command does (state saved).
void InstallCloseSignals(Tmainform* form);
