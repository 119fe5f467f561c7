#pragma once
// The printer the program prints on and the end of a printed document.

class QPainter;
class QPrinter;

namespace Runtime {

// The printer the program prints on, one for the run: printer setup
// changes this one, so its choice reaches the Print command.
QPrinter& Printer();
// Ends the painter's document on Printer() and so hands it to the print
// queue; raises errPrinter when the printer or its queue refuses it.
void EndDoc(QPainter& painter);

}  // namespace Runtime
