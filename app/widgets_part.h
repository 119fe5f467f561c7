#pragma once
// The part of Kavri built on Qt's widgets: the main window, the overlay,
// dialogs and printing, and Wayland under Qt's plugin. A command-line run
// that only reads an X11 screen into a file never loads it (QtWidgets and
// QtPrintSupport cost a fifth of such a run's start); every other run
// loads it from beside the program and hands it the run.

#include "command_line.h"

// Loads the widgets part and runs the windowed program, or the command
// line when one is given; says why and fails when the part cannot be
// loaded.
int runWithWidgets(int& argc, char** argv, const CommandLine::Options* commandLine);

// What the widgets part exports: its run, under this name.
using WidgetsRun = int(int& argc, char** argv, const CommandLine::Options* commandLine);
inline constexpr char kWidgetsRunName[] = "kavriRunWithWidgets";

// Loads the widgets part and runs the notification's sender
// (notification.h), which needs Qt D-Bus.
int runNotificationSender(int& argc, char** argv);
using NotificationSenderRun = int(int& argc, char** argv);
inline constexpr char kNotificationSenderRunName[] = "kavriRunNotificationSender";
