#pragma once
// Where morvel is, and how a run of it that nobody waits for reports;
// what the forms need of the JPEG hand-off (converter.h).

#include "runtime/result.h"

#include <QString>
#include <functional>

namespace Module2 {

// morvel, where the program keeps it (beside itself).
struct Converter {
    QString program;
};

// The number of the failure of a converter that did not start; its text is
// the one the user is shown. A number of Kavri's own, above the object
// error base as programs number theirs, so no runtime error shares it.
inline constexpr int errConverterNotStarted = -2147221504 + 513;

// How a conversion that was not waited for went, told when morvel ends:
// done when the JPEG file is complete, else a failure naming the target
// and what morvel said.
using ConversionEnded = std::function<void(const Runtime::Status&)>;

}  // namespace Module2

// morvel as installed, beside Kavri.
Module2::Converter converterBesideKavri();
